#include "Kestrum/service/KestrumProcess.h"

int main(int argc, char** argv) { return KestrumMain(argc, argv); }
