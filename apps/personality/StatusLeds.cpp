/*
 * Turns a status number into one run of the LED tool, skipped when that status was sent last.
 */
#include "StatusLeds.h"

#include "platform/Command.h"
#include "platform/Paths.h"

void StatusLeds::Set(int status)
{
	if (status == shown_)
		return;
	const char* words = status == 1 ? "status green on" : status == 2 ? "status green on yes" : "status red on yes";
	shown_ = status;
	platform::commands().shell(platform::path("/usr/local/bin/led_controller") + " " + words);
}
