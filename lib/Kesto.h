// Everything of the Kesto library: include this and link Kesto::kesto.
#pragma once

#include "BoundImportDirectory.h"
#include "DosHeader.h"
#include "Exceptions.h"
#include "ExportDirectory.h"
#include "FileHelpers.h"
#include "IatDirectory.h"
#include "ImportDirectory.h"
#include "PeFormat.h"
#include "PeHeader.h"
#include "buffer/ByteVector.h"
#include "buffer/InputBuffer.h"
#include "buffer/OutputBuffer.h"
