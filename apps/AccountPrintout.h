#pragma once
// The account block a single-output personality prints at start-up.
class KorvaneConfiguration;

// Prints the account serving `port` to standard output; the password is
// shown as a mask, never in the clear. `talkbackGain`: the port's talkback
// gain line too, for the units with a microphone.
void PrintAccountParameters(KorvaneConfiguration& configuration, unsigned port, bool talkbackGain = false);
