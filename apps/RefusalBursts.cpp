/*
 * Turns a stream of refusals into begin and end records appended to the caller's list, with at
 * most one burst on at a time.
 */
#include "RefusalBursts.h"

void RefusalBursts::Refused(std::string_view reason, Kind kind, TimePoint now, std::vector<Said>& say)
{
	// A Wait gives way only to another reason or kind; a FullQueue also ends after a gap of 5 s.
	if (on_ && (reason_ != reason || kind_ != kind || (kind_ == Kind::FullQueue && now - last_ >= kQuiet)))
		end(say);
	if (!on_) {
		on_ = true;
		reason_ = reason;
		kind_ = kind;
		count_ = 0;
		say.push_back({true, reason_, 0});
	}
	++count_;
	last_ = now;
}

void RefusalBursts::Look(std::string_view inForce, TimePoint now, std::vector<Said>& say)
{
	if (!on_)
		return;
	const bool over = kind_ == Kind::Wait ? reason_ != inForce : now - last_ >= kQuiet;
	if (over)
		end(say);
}

void RefusalBursts::End(std::vector<Said>& say)
{
	if (on_)
		end(say);
}

void RefusalBursts::Forget()
{
	on_ = false;
	count_ = 0;
}

void RefusalBursts::end(std::vector<Said>& say)
{
	say.push_back({false, reason_, count_});
	on_ = false;
	count_ = 0;
}
