#pragma once
// One statement's text, gathered with << and handed whole to `Flush` when
// the statement ends, so that lines of different threads never interleave:
//   StatementText<ToLog>(ToLog{...}) << "Parsing Hex..." << std::endl;
#include <ostream>
#include <sstream>
#include <string_view>
#include <utility>

namespace platform {

template <typename Flush>
class StatementText {
public:
	explicit StatementText(Flush flush = Flush{}) : flush_(std::move(flush)) {}
	~StatementText() { flush_(std::string_view(text_.view())); }
	StatementText(const StatementText&) = delete;
	StatementText& operator=(const StatementText&) = delete;

	template <typename T>
	StatementText& operator<<(const T& value)
	{
		text_ << value;
		return *this;
	}
	StatementText& operator<<(std::ostream& (*manip)(std::ostream&))
	{
		manip(text_);
		return *this;
	}
	StatementText& operator<<(std::ios_base& (*manip)(std::ios_base&))
	{
		manip(text_);
		return *this;
	}

private:
	Flush flush_;
	std::ostringstream text_;
};

}  // namespace platform
