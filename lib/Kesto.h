// Everything of the Kesto library: include this and link Kesto::kesto.
#pragma once

#include "DosHeader.h"
#include "Exceptions.h"
#include "FileHelpers.h"
#include "PeFile.h"
#include "PeFormat.h"
#include "PeHeader.h"
#include "ResourceDirectory.h"
#include "ResourceElement.h"
#include "buffer/ByteVector.h"
#include "buffer/InputBuffer.h"
#include "buffer/OutputBuffer.h"
