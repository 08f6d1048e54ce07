#pragma once
// The appliance program's entry: parses the device type, builds the
// personality through the factory and hands the main thread to it.
int KorvaneMain(int argc, char** argv);
