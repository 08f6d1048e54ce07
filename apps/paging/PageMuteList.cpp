/*
 * Keeps both port vectors sorted, as the set algorithms need, and recomputes the all-muted flag
 * under the mutex after every change to them.
 */
#include "PageMuteList.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "KorvaneLogger.h"

void PageMuteList::SetPagePorts(std::vector<unsigned> ports)
{
	std::sort(ports.begin(), ports.end());
	// A duplicate here would make std::includes ask for as many mutes of that port.
	ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
	std::lock_guard<std::mutex> lock(mutex_);
	pagePorts_ = std::move(ports);
	NoteAllMuted();
}

void PageMuteList::Mute(unsigned port, bool once)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!once || std::find(muted_.begin(), muted_.end(), port) == muted_.end()) {
		muted_.push_back(port);
		std::sort(muted_.begin(), muted_.end());
	}
	passes_ = 0;
	NoteAllMuted();
}

void PageMuteList::Unmute(unsigned port)
{
	std::lock_guard<std::mutex> lock(mutex_);
	muted_.erase(std::remove(muted_.begin(), muted_.end(), port), muted_.end());
	passes_ = 0;
	NoteAllMuted();
}

void PageMuteList::Clear()
{
	std::lock_guard<std::mutex> lock(mutex_);
	muted_.clear();
	passes_ = 0;
	NoteAllMuted();
}

void PageMuteList::RemoveMuted(std::vector<unsigned>& ports) const
{
	std::sort(ports.begin(), ports.end());
	std::vector<unsigned> kept;
	std::lock_guard<std::mutex> lock(mutex_);
	// Matches entry for entry: {1, 1, 2} less a muted {1} keeps {1, 2}.
	std::set_difference(ports.begin(), ports.end(), muted_.begin(), muted_.end(), std::back_inserter(kept));
	ports = std::move(kept);
}

bool PageMuteList::CountPass(unsigned timeoutPasses)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		++passes_;
		// The count runs on while the list is empty; Mute resets it, so a new mute gets its full
		// time.
		if (passes_ < timeoutPasses || muted_.empty())
			return false;
		muted_.clear();
		passes_ = 0;
		NoteAllMuted();
	}
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, " SIP Notify Timeout....clearing muted stations");
	return true;
}

void PageMuteList::NoteAllMuted()
{
	// An empty page list counts as included in any list, so it is ruled out first.
	allMuted_ = !pagePorts_.empty() && std::includes(muted_.begin(), muted_.end(), pagePorts_.begin(), pagePorts_.end());
}
