// Linux entry: arguments arrive as UTF-8 already.
#include "app/entry.h"

int main(int argc, char** argv) { return orvalen::RunOrvalen(argc, argv); }
