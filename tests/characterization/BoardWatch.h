#pragma once
// The board files of the demo root (everything under sys/: GPIO lines and
// their edges, relay files, IIO files) as text: at the end of each step,
// every file whose content the step changed, added or removed.
#include <map>
#include <string>
#include <vector>

class BoardWatch {
public:
	explicit BoardWatch(std::string root);

	void poll();
	std::vector<std::string> describe() const;
	void endStep();

private:
	std::string root_;
	std::map<std::string, std::string> base_, now_;
};
