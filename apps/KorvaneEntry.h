#pragma once
// The appliance program's entry: parses the device type, builds the
// personality through the factory and hands the main thread to it.
int KorvaneMain(int argc, char** argv);

// The logs of the SIP and media layer, the DSP library, the peripheral
// bootloader and the configuration reader go into the program's one output
// seam (LogSink) from here on.
void RouteLogsIntoSink();
