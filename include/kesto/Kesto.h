// Everything of the Kesto library: include this and link Kesto::kesto.
#pragma once

#include <kesto/BoundImportDirectory.h>
#include <kesto/Checksum.h>
#include <kesto/ClrHeaderDirectory.h>
#include <kesto/DebugDirectory.h>
#include <kesto/DosHeader.h>
#include <kesto/Exceptions.h>
#include <kesto/ExportDirectory.h>
#include <kesto/FileHelpers.h>
#include <kesto/IatDirectory.h>
#include <kesto/ImageWriter.h>
#include <kesto/ImportDirectory.h>
#include <kesto/PeFile.h>
#include <kesto/PeFormat.h>
#include <kesto/PeHeader.h>
#include <kesto/RelocationDirectory.h>
#include <kesto/ResourceDirectory.h>
#include <kesto/ResourceElement.h>
#include <kesto/TlsDirectory.h>
#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>
