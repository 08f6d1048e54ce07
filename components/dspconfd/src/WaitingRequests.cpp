#include "WaitingRequests.h"

#include <algorithm>
#include <utility>

namespace dspconfd {

size_t heapBytes(const std::string& s)
{
	// libstdc++ keeps up to 15 characters in the object itself.
	if (s.capacity() <= 15)
		return 0;
	// What malloc takes for them: their terminator and its own header,
	// in 16-byte steps.
	const size_t asked = s.capacity() + 1 + 8;
	return std::max<size_t>(32, (asked + 15) & ~static_cast<size_t>(15));
}

size_t WaitingRequests::cost(const Entry& e)
{
	return sizeof(Entry) + heapBytes(e.text);
}

size_t WaitingRequests::bytes() const
{
	size_t extra = heapBytes(lastAnswer_.text);
	if (lastDone_)
		extra += heapBytes(lastDone_->text);
	return bytes_ + extra;
}

void WaitingRequests::push(Entry e)
{
	if (!e.kept && !turns_.empty()) {
		Entry& back = turns_.back();
		if (!back.kept && back.answered == e.answered && back.binary == e.binary && back.text == e.text) {
			back.replies += e.replies;
			return;
		}
	}
	// Exactly as long as it is: a text read into a larger buffer keeps
	// only what it holds.
	if (e.text.capacity() > e.text.size() + 16)
		e.text.shrink_to_fit();
	bytes_ += cost(e);
	turns_.push_back(std::move(e));
}

bool WaitingRequests::add(std::vector<Request> requests, const DoNow& doNow)
{
	if (!atOnce_) {
		size_t i = 0;
		while (i < requests.size() && bytes_ <= keptBytes_) {
			Entry e;
			e.text = std::move(requests[i].text);
			e.binary = requests[i].binary;
			e.kept = true;
			push(std::move(e));
			i++;
		}
		if (bytes_ <= keptBytes_)
			return true;
		atOnce_ = true;
		requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(i));
	}
	doAll(std::move(requests), doNow);
	return bytes() <= maxBytes_;
}

void WaitingRequests::doAll(std::vector<Request> more, const DoNow& doNow)
{
	// Those kept as they came go first: all that waits is kept when the
	// bound is passed, none after.
	std::vector<Request> all;
	all.reserve(turns_.size() + more.size());
	for (Entry& e : turns_) {
		if (e.kept)
			all.push_back({std::move(e.text), e.binary});
	}
	std::erase_if(turns_, [](const Entry& e) { return e.kept; });
	bytes_ = 0;
	for (const Entry& e : turns_)
		bytes_ += cost(e);
	for (Request& r : more)
		all.push_back(std::move(r));
	if (all.empty())
		return;

	// A request the same as the one before it is answered alike and not
	// done again: its writes would set nothing new.
	std::vector<bool> again(all.size());
	std::vector<std::string_view> texts;
	for (size_t i = 0; i < all.size(); i++) {
		const Request* before = i > 0 ? &all[i - 1] : lastDone_ ? &*lastDone_ : nullptr;
		again[i] = before && before->binary == all[i].binary && before->text == all[i].text;
		if (!again[i])
			texts.push_back(all[i].text);
	}
	std::vector<Done> answers = texts.empty() ? std::vector<Done>{} : doNow(texts);
	answers.resize(texts.size(), Done{"", true});
	size_t next = 0;
	for (size_t i = 0; i < all.size(); i++) {
		if (!again[i])
			lastAnswer_ = std::move(answers[next++]);
		Entry e;
		e.text = lastAnswer_.text;
		e.binary = all[i].binary;
		e.answered = lastAnswer_.answered;
		push(std::move(e));
	}
	lastDone_ = std::move(all.back());
}

std::optional<WaitingRequests::Turn> WaitingRequests::next()
{
	if (turns_.empty())
		return std::nullopt;
	Entry e = std::move(turns_.front());
	turns_.pop_front();
	bytes_ -= cost(e);
	if (turns_.empty()) {
		// All answered: what comes next is kept as it comes again.
		atOnce_ = false;
		lastDone_.reset();
		lastAnswer_ = Done{};
	}
	Turn t;
	t.text = std::move(e.text);
	t.binary = e.binary;
	t.answered = e.answered;
	t.replies = e.replies;
	return t;
}

WaitingRequests::Left WaitingRequests::leave()
{
	Left left;
	for (Entry& e : turns_) {
		left.unanswered += e.replies;
		if (e.kept)
			left.texts.push_back(std::move(e.text));
	}
	turns_.clear();
	bytes_ = 0;
	atOnce_ = false;
	lastDone_.reset();
	lastAnswer_ = Done{};
	return left;
}

}  // namespace dspconfd
