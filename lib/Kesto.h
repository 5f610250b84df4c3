// Everything of the Kesto library: include this and link Kesto::kesto.
#pragma once

#include "ClrHeaderDirectory.h"
#include "DebugDirectory.h"
#include "DosHeader.h"
#include "Exceptions.h"
#include "FileHelpers.h"
#include "PeFile.h"
#include "PeFormat.h"
#include "PeHeader.h"
#include "RelocationDirectory.h"
#include "ResourceDirectory.h"
#include "ResourceElement.h"
#include "TlsDirectory.h"
#include "buffer/ByteVector.h"
#include "buffer/InputBuffer.h"
#include "buffer/OutputBuffer.h"
