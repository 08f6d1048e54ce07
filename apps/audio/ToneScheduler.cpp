/*
 * Plays a backup tone at scheduled times while the server is not reachable. ReadScheduledTones
 * turns the schedule file into entries, one for each configured multicast channel a line names.
 * DueBackupTone, called repeatedly, clears up after a finished tone, drops stale entries and
 * reports the ports and gain of a due one; PlayBackupTone then starts the sound and marks that
 * entry as played. The end of the file arrives through a callback that only sets toneEnded_, and
 * the next IsScheduledToneFinished call tears the player down.
 */
#include "ToneScheduler.h"

#include <algorithm>

#include "KorvaneLogger.h"
#include "media/MulticastTable.h"
#include "media/SoundPort.h"
#include "media/WavPlayerPort.h"
#include "platform/Clock.h"
#include "platform/Command.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

namespace {
const ModuleLog kLog{"audio"};
}  // namespace

namespace {

const char* const SCHEDULED_TONES_FILE = "/etc/korvane/scheduled_tones";
const char* const kToneFile = "/etc/korvane/backup_tone.wav";
const char* const kCleanupTool = "/usr/local/bin/cleanup_scheduled_tones";

std::time_t nowSeconds()
{
	return std::chrono::system_clock::to_time_t(platform::clock().wallNow());
}

std::string format(std::time_t t, const char* fmt)
{
	std::tm local{};
	localtime_r(&t, &local);
	char buf[32];
	std::strftime(buf, sizeof buf, fmt, &local);
	return buf;
}

// The local time of an entry; -1 when its texts are not a date and time.
std::time_t entryTime(const ToneScheduler::tToneSchedule& e)
{
	std::tm tm{};
	// The extra %c catches trailing text: "12:30:00" converts three fields, "12:30:00x" converts
	// four and is rejected.
	char rest = 0;
	if (std::sscanf(e.date.c_str(), "%4d-%2d-%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &rest) != 3 ||
	    std::sscanf(e.time.c_str(), "%2d:%2d:%2d%c", &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &rest) != 3)
		return -1;
	tm.tm_year -= 1900;
	tm.tm_mon -= 1;
	// Lets mktime work out whether daylight saving time applies at that moment.
	tm.tm_isdst = -1;
	return std::mktime(&tm);
}

}  // namespace

// Set by the constructor, so a directly built scheduler is also what Instance() returns. The
// destructor clears it only if it still points to the object being destroyed.
ToneScheduler* ToneScheduler::toneScheduler_Instance = nullptr;

ToneScheduler::ToneScheduler()
{
	toneScheduler_Instance = this;
}

ToneScheduler::~ToneScheduler()
{
	StopTone();
	if (toneScheduler_Instance == this)
		toneScheduler_Instance = nullptr;
}

ToneScheduler* ToneScheduler::Instance()
{
	if (!toneScheduler_Instance)
		new ToneScheduler();  // lives as long as the process
	return toneScheduler_Instance;
}

void ToneScheduler::CleanupScheduledTonesFile()
{
	// Its result is not ours to judge: the schedule is read either way.
	platform::commands().run({kCleanupTool});
}

void ToneScheduler::CheckSystemTime(std::string& date, std::string& time)
{
	// Both texts come from one clock reading, so the date and time belong together even at
	// midnight.
	std::time_t now = nowSeconds();
	date = format(now, "%Y-%m-%d");
	time = format(now, "%H:%M:%S");
}

// A line holds a date, a time and then any number of address:port items, separated by commas.
// Returns false only if the file is missing or empty; true does not mean that an entry was kept.
bool ToneScheduler::ReadScheduledTones(bool findPorts)
{
	CleanupScheduledTonesFile();
	scheduledToneFinished_ = false;
	kLog.out() << "ReadScheduledTones" << std::endl;
	std::ifstream f(platform::path(SCHEDULED_TONES_FILE));
	if (!f.is_open() || f.peek() == std::ifstream::traits_type::eof())
		return false;
	std::string line;
	while (std::getline(f, line)) {
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (line.empty())
			continue;
		size_t c1 = line.find(',');
		if (c1 == std::string::npos)
			continue;
		size_t c2 = line.find(',', c1 + 1);
		if (c2 == std::string::npos)
			continue;
		std::string date = line.substr(0, c1);
		std::string time = line.substr(c1 + 1, c2 - c1 - 1);
		size_t start = c2 + 1;
		for (;;) {
			size_t end = line.find(',', start);
			std::string item = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
			size_t colon = item.find(':');
			// Both sides of the colon must have text; other items are skipped while the rest of
			// the line still counts.
			if (colon != std::string::npos && colon > 0 && colon + 1 < item.size()) {
				std::string addr = item.substr(0, colon);
				std::string port = item.substr(colon + 1);
				// An item counts only if it matches a configured channel, which supplies the gain
				// and, with findPorts, the port list. Several matching channels give several
				// entries.
				for (const s_multicast_channel_cfg& ch : g_krv_mc_cfg) {
					if (ch.ip_addr != addr || ch.port != port)
						continue;
					tToneSchedule e;
					e.date = date;
					e.time = time;
					e.multicast.ip_addr = ch.ip_addr;
					e.multicast.port = ch.port;
					e.multicast.gain = ch.volume;
					if (findPorts)
						e.multicast.ports = ch.port_list;
					toneScheduleVector_.push_back(std::move(e));
				}
			}
			if (end == std::string::npos)
				break;
			start = end + 1;
		}
	}
	RemoveExpiredEntries();
	return true;
}

void ToneScheduler::ShowScheduledTones() const
{
	kLog.out() << "Date         Time       Multicast:Port       Gain     Port Vector" << std::endl;
	for (const tToneSchedule& e : toneScheduleVector_) {
		kLog.out() << e.date << "   " << e.time << "   " << e.multicast.ip_addr << ":" << e.multicast.port
			  << "      " << e.multicast.gain << "     ";
		for (unsigned p : e.multicast.ports)
			kLog.out() << p << " ";
		kLog.out() << std::endl;
	}
}

namespace {
// How late a tone may still play: a slow pass, a busy sound device. A
// longer gap (registered for hours, the first time sync) plays nothing old.
constexpr std::time_t kCatchUpSeconds = 5;
}  // namespace

// Finds the first unplayed entry later than the last check and not later than now. With the last
// check at 100 and now at 103, entries at 101 to 103 are due; with now at 120 the start moves up
// to 114, so only 115 to 120 count. A clock set back restarts with the current second. An
// unreadable entry has time -1 and never falls in the window.
bool ToneScheduler::ToneReadyToPlay(std::vector<unsigned>& ports, int& gain)
{
	std::time_t now = nowSeconds();
	// The first check covers the current second only; later ones cover
	// every second since the last, so a late pass loses no entry.
	std::time_t last = lastCheck_ < 0 || lastCheck_ > now ? now - 1 : lastCheck_;
	last = std::max(last, now - kCatchUpSeconds - 1);
	dueEntry_ = -1;
	for (size_t i = 0; i < toneScheduleVector_.size(); ++i) {
		const tToneSchedule& e = toneScheduleVector_[i];
		if (e.played)
			continue;
		std::time_t t = entryTime(e);
		if (t > last && t <= now) {
			// The window stays open for the other entries due in it.
			lastCheck_ = last;
			dueEntry_ = static_cast<long>(i);
			ports = e.multicast.ports;
			gain = e.multicast.gain;
			return true;
		}
	}
	lastCheck_ = now;
	return false;
}

// Marks the entry only once its tone is running. If playing fails, ToneReadyToPlay offers the
// entry again until its catch-up time has passed.
void ToneScheduler::ToneStarted()
{
	if (dueEntry_ >= 0 && static_cast<size_t>(dueEntry_) < toneScheduleVector_.size())
		toneScheduleVector_[static_cast<size_t>(dueEntry_)].played = true;
	dueEntry_ = -1;
}

void ToneScheduler::DropStaleEntries(std::time_t now)
{
	std::string today, time;
	auto stale = [&](const tToneSchedule& e) {
		// Keeps what ToneReadyToPlay could still play: with now at 120, an entry at 115 stays and
		// one at 114 goes. Entries with unreadable times yield -1 and are removed too.
		if (entryTime(e) >= now - kCatchUpSeconds)
			return false;
		if (today.empty())
			CheckSystemTime(today, time);
		if (e.date < today)
			kLog.out() << "Removing old scheduled tone from previous day " << e.date << std::endl;
		else
			kLog.out() << "Removing old scheduled tone from earlier today " << e.time << std::endl;
		return true;
	};
	auto end = std::remove_if(toneScheduleVector_.begin(), toneScheduleVector_.end(), stale);
	if (end != toneScheduleVector_.end()) {
		toneScheduleVector_.erase(end, toneScheduleVector_.end());
		// Erasing shifts the later entries, so the remembered index may no longer point to the
		// same one.
		dueEntry_ = -1;
	}
}

// Compares as text, which orders correctly because the formats are zero-padded with the largest
// unit first. It allows no catch-up time: an entry one second old goes, one for the current second
// stays.
void ToneScheduler::RemoveExpiredEntries()
{
	std::string today, now;
	CheckSystemTime(today, now);
	std::vector<tToneSchedule> kept;
	for (tToneSchedule& e : toneScheduleVector_) {
		if (e.date < today) {
			kLog.out() << "Removing old scheduled tone from previous day " << e.date << std::endl;
		} else if (e.date == today && e.time < now) {
			kLog.out() << "Removing old scheduled tone from earlier today " << e.time << std::endl;
		} else {
			kept.push_back(std::move(e));
		}
	}
	toneScheduleVector_ = std::move(kept);
}

// Until the connection succeeds, each error path frees what was made so far. The members are set
// only afterwards, so a failed attempt leaves tone_snd_port_ null and another can follow.
bool ToneScheduler::PlayBackupTone()
{
	// One tone at a time: the port holds one.
	if (tone_snd_port_)
		return false;
	WavPlayerPort* player = nullptr;
	if (WavPlayerPort::create(platform::path(kToneFile), 20, false, &player) != SM_SUCCESS) {
		kLog.out() << "Unable to use WAV file" << std::endl;
		return false;
	}
	SoundPort::Config cfg;
	cfg.playbackDev = kDefaultSoundDevice;
	cfg.dir = SM_MEDIA_DIR_DECODING;
	cfg.format = player->format();
	SoundPort* port = nullptr;
	if (SoundPort::create(cfg, &port) != SM_SUCCESS) {
		kLog.out() << "Unable to open sound device" << std::endl;
		delete player;
		return false;
	}
	// The flag is cleared and the callback set before connecting, since the tone may end at any
	// time after that and a later reset would lose the signal.
	toneEnded_ = false;
	player->setEofCallback(&ToneScheduler::tone_end_cb, this);
	if (port->connect(player) != SM_SUCCESS) {
		kLog.out() << "Unable to connect to sound port" << std::endl;
		SoundPort::destroy(port);
		delete player;
		return false;
	}
	tone_snd_port_ = port;
	tonePlayer_ = player;
	ToneStarted();
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	return true;
}

// Only raises the flag: stopping here would destroy the port and player from within the player's
// own callback.
void ToneScheduler::tone_end_cb(WavPlayerPort*, void* arg)
{
	static_cast<ToneScheduler*>(arg)->toneEnded_ = true;
}

// Takes the port down before giving up the player it was connected to. Both pointers end up null,
// so repeated calls, including the one in the destructor, do nothing more.
void ToneScheduler::StopTone()
{
	if (tone_snd_port_) {
		// Nothing is left to do when it fails.
		(void)tone_snd_port_->disconnect();
		// The media thread may be in this port's frame: it goes after that.
		SoundPort::destroy(tone_snd_port_);
		tone_snd_port_ = nullptr;
	}
	if (tonePlayer_)
		MediaEngine::get().retire(tonePlayer_);
	tonePlayer_ = nullptr;
}

// Stale entries are dropped before the registration test, so tones that came due while registered
// do not pile up and play once registration is lost.
bool ToneScheduler::DueBackupTone(const std::string& regStatus, std::vector<unsigned>& ports, int& gain)
{
	if (IsScheduledToneFinished()) {
		RemoveExpiredEntries();
		SetScheduledToneFinished(false);
	}
	if (!TonesScheduled())
		return false;
	const std::time_t now = nowSeconds();
	DropStaleEntries(now);
	// While registered the server's pages carry the tones; one that came
	// due then is owed only within its catch-up.
	if (regStatus == "0")
		return false;
	return ToneReadyToPlay(ports, gain);
}

bool ToneScheduler::IsScheduledToneFinished()
{
	// Reads and clears the flag in one step, so each tone end causes one teardown.
	// scheduledToneFinished_ then stays true until DueBackupTone or ReadScheduledTones resets it.
	if (toneEnded_.exchange(false)) {
		StopTone();
		scheduledToneFinished_ = true;
	}
	return scheduledToneFinished_;
}
