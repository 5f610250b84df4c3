// quarvel: extracts the icons of PE files into icons/.
#include "Quarvel.h"

int main(int argc, char** argv) { return quarvel::run(argc, argv); }
