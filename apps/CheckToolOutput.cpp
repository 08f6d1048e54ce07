/*
 * Splits the tool's output into lines as pieces arrive, keeps the last one as the result and shows
 * them until the byte limit is reached.
 */
#include "CheckToolOutput.h"

CheckToolOutput::CheckToolOutput(std::function<void(std::string_view)> show) : show_(std::move(show)) {}

bool CheckToolOutput::Take(std::string_view piece)
{
	while (!ended_ && !piece.empty()) {
		const std::size_t end = piece.find('\n');
		const std::string_view part = piece.substr(0, end);
		if (!cut_) {
			// With 32760 characters held and 10 more to come, room is 7: three are dropped and
			// cut_ makes later pieces of the same line skip the append.
			const std::size_t room = kMaxLine - line_.size();
			line_.append(part.substr(0, room));
			cut_ = part.size() > room;
		}
		if (end == std::string_view::npos)
			break;
		piece.remove_prefix(end + 1);
		endLine(true);
	}
	return !ended_;
}

void CheckToolOutput::Finish()
{
	if (!ended_ && !line_.empty())
		endLine(false);
	ended_ = true;
}

void CheckToolOutput::endLine(bool withEnd)
{
	if (line_.empty() && withEnd) {
		ended_ = true;
		return;
	}
	if (withEnd)
		line_ += '\n';
	// Shown while the lines so far fit, then no more: what is shown is
	// the start of the output.
	if (notShown_ == 0 && shown_ + line_.size() <= kShownBytes) {
		shown_ += line_.size();
		if (show_)
			show_(line_);
	} else {
		++notShown_;
	}
	result_.swap(line_);
	line_.clear();
	cut_ = false;
}
