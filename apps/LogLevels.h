#pragma once
// The levels and categories of the process log, apart from the logger, so
// that the output seam beneath it can name them.

enum class KorvaneLogLevel : int {
	OFF = 0,
	ERROR = 1,
	WARNING = 2,
	INFO = 3,
	MAX_LEVEL = 3,
};

// One bit each; a message carries exactly one category.
enum class KorvaneLogCategory : int {
	NONE = 0,
	REGISTRATION = 1,
	INTERCOM = 2,
	CHECKIN = 4,
	MULTICAST = 8,
	PORTS = 16,
	STREAM = 32,
	PTT = 64,
	SOUND_MASKING = 128,
	ANS = 256,
	QUEUE = 512,
};
