#pragma once
// Tones scheduled at given dates and times for given paging groups: the
// schedule file is filtered against the channel table, and when an entry's
// second comes the local backup tone plays once on the default sound device.
#include <atomic>
#include <ctime>
#include <string>
#include <vector>

class SoundPort;
class WavPlayerPort;

class ToneScheduler {
public:
	struct tToneMulticast {
		std::string ip_addr;
		std::string port;
		std::vector<unsigned> ports;
		int gain = 0;
	};
	struct tToneSchedule {
		std::string date;  // "%Y-%m-%d"
		std::string time;  // "%H:%M:%S"
		tToneMulticast multicast;
		bool played = false;
	};

	ToneScheduler();
	~ToneScheduler();
	ToneScheduler(const ToneScheduler&) = delete;
	ToneScheduler& operator=(const ToneScheduler&) = delete;

	static ToneScheduler* Instance();

	bool ReadScheduledTones(bool findPorts);
	void ShowScheduledTones() const;
	bool TonesScheduled() const { return !toneScheduleVector_.empty(); }
	size_t GetNumScheduledTones() const { return toneScheduleVector_.size(); }
	const std::vector<tToneSchedule>& Schedule() const { return toneScheduleVector_; }
	// An entry whose second lies after the last check (at most a few
	// seconds back) and at or before now, not played yet: its ports and
	// gain are given. It counts as played once ToneStarted() says so; until
	// then it is given again, while its catch-up lasts.
	bool ToneReadyToPlay(std::vector<unsigned>& ports, int& gain);
	void ToneStarted();
	void RemoveExpiredEntries();
	// Starts the backup tone; false when it cannot, or while one plays.
	bool PlayBackupTone();
	// On the main loop: a tone that reached its end is torn down here, and
	// the finished flag then reads true.
	bool IsScheduledToneFinished();
	// The run loop's pass: a finished tone's entries are cleared, then the
	// next due tone's ports and gain are given. None is due while the unit
	// is registered (`regStatus` "0"): the server's pages carry the tones
	// then, and this one is their backup.
	bool DueBackupTone(const std::string& regStatus, std::vector<unsigned>& ports, int& gain);
	void SetScheduledToneFinished(bool finished) { scheduledToneFinished_ = finished; }
	bool TonePlaying() const { return tone_snd_port_ != nullptr; }
	static void CheckSystemTime(std::string& date, std::string& time);
	static void CleanupScheduledTonesFile();
	void ActivateToneScheduler() { active_ = true; }
	void DeactivateToneScheduler() { active_ = false; }
	void UpdateScheduledTones() {}

	// The player's end-of-file callback (media thread): only raises a flag.
	static void tone_end_cb(WavPlayerPort* port, void* arg);

private:
	void StopTone();
	// Entries whose catch-up has passed (a long registered spell, a clock
	// jump) are dropped unplayed.
	void DropStaleEntries(std::time_t now);

	bool scheduledToneFinished_ = false;
	std::vector<tToneSchedule> toneScheduleVector_;
	bool active_ = false;
	std::atomic<bool> toneEnded_{false};
	SoundPort* tone_snd_port_ = nullptr;
	WavPlayerPort* tonePlayer_ = nullptr;
	std::time_t lastCheck_ = -1;
	// The entry last given by ToneReadyToPlay, not yet started; -1 none.
	long dueEntry_ = -1;

	static ToneScheduler* toneScheduler_Instance;
};
