#include "zeltadsp/GPIO.h"
#include "zeltadsp/CLog.h"

#include "platform/EdgeWatcher.h"
#include "platform/Paths.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace {

const char* const kEdgeWords[] = {"none", "rising", "falling", "both"};

// First blank-separated word of a system file; "" when unreadable or empty.
std::string firstWord(const std::string& systemPath)
{
	std::ifstream in(platform::path(systemPath));
	std::string w;
	if (in)
		in >> w;
	return w;
}

// Writes text over a file that must already exist (a line that is not
// exported has no files, and none is made for it); failures are silent.
void writeExisting(const std::string& systemPath, const std::string& text)
{
	int fd = open(platform::path(systemPath).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
	if (fd < 0)
		return;
	ssize_t n = write(fd, text.data(), text.size());
	(void)n;
	close(fd);
}

}  // namespace

GPIO::GPIO(uint32_t number) : uNumber(number), sPath("/sys/class/gpio/gpio" + std::to_string(number))
{
	CLog::Write(1, "GPIO STR: %s\n", sPath.c_str());
	// Virtual calls in a constructor reach the GPIO forms, which is what the
	// line is read with here.
	mGetDir();
	mGetValue();
	mGetEdge();
}

GPIO::~GPIO() = default;

uint16_t GPIO::mGetDir()
{
	std::string w = firstWord(sPath + "/direction");
	CLog::Write(1, "GPIO %d Dir: %s\n", static_cast<int>(uNumber), w.c_str());
	uDir = w == "in" ? 1 : 0;
	return 0;
}

uint16_t GPIO::mGetEdge()
{
	std::string w = firstWord(sPath + "/edge");
	CLog::Write(1, "GPIO %d Edge: %s\n", static_cast<int>(uNumber), w.c_str());
	for (uint16_t i = 0; i < 4; ++i)
		if (w == kEdgeWords[i])
			uEdge = i;
	return uEdge;
}

uint16_t GPIO::mGetValue()
{
	std::string w = firstWord(valueFile());
	uint16_t v = 0;
	auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
	if (!w.empty() && ec == std::errc() && end == w.data() + w.size())
		uLevel = v;
	CLog::Write(1, "GPIO %d Value: %d\n", static_cast<int>(uNumber), static_cast<int>(uLevel));
	return uLevel;
}

std::string GPIO::mGetValueStr()
{
	return mGetValue() ? "HIGH" : "LOW";
}

uint16_t GPIO::mSetValue(uint16_t v)
{
	if (v > 1 || uDir == 1)
		return 2;
	writeExisting(valueFile(), std::to_string(v));
	if (uLevel == v)
		return 1;
	uLevel = mGetValue();
	return 0;
}

// The numeric setter owns the cached level: caching it here first would
// make every change look unchanged, and leave a wrong level on an input.
uint16_t GPIO::mSetValue(std::string s)
{
	if (s == "LOW")
		return mSetValue(static_cast<uint16_t>(0));
	if (s == "HIGH")
		return mSetValue(static_cast<uint16_t>(1));
	return 2;
}

uint16_t GPIO::mSetEdge(uint16_t e)
{
	if (e > 3 || uDir != 1)
		return 2;
	writeExisting(sPath + "/edge", kEdgeWords[e]);
	if (uEdge == e)
		return 1;
	uEdge = mGetEdge();
	return 0;
}

int GPIO::mPoll(uint32_t timeoutMs)
{
	CLog::Write(1, "Poll GPIO %d\n", static_cast<int>(uNumber));
	CLog::Write(1, "Poll Edge %d\n", static_cast<int>(uEdge));
	CLog::Write(1, "Poll Dir %d\n", static_cast<int>(uDir));
	if (uDir != 1 || uEdge < 1 || uEdge > 3)
		return -2;
	platform::EdgeWatcher watcher(valueFile());
	if (!watcher.ok()) {
		CLog::Write(1, "Poll Error Unable to open\n");
		return -2;
	}
	int rc = watcher.wait(timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs));
	CLog::Write(1, "Poll Return Code %d\n", rc);
	return rc;
}

GPIOIN::GPIOIN(uint32_t number) : GPIO(number)
{
	iFd = open(platform::path(valueFile()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (iFd < 0)
		iOpenError = errno;
	GPIO::mSetEdge(3);
}

GPIOIN::~GPIOIN()
{
	if (iFd >= 0)
		close(iFd);
}

uint16_t GPIOIN::mGetValue()
{
	// The file that never opened, and why: a seek on no descriptor would
	// only say "Bad file descriptor".
	if (iFd < 0)
		throw std::runtime_error("Error driving GPIO(" + std::to_string(uNumber) + ") input " + valueFile() +
					 ": " + std::strerror(iOpenError));
	if (lseek(iFd, 0, SEEK_SET) < 0)
		throw std::runtime_error("Error driving GPIO(" + std::to_string(uNumber) + ") input " +
					 std::strerror(errno));
	char c = 0;
	// A read that brings nothing keeps the last level.
	if (read(iFd, &c, 1) == 1)
		uLevel = c == '0' ? 0 : 1;
	return uLevel;
}

std::string GPIOIN::mGetValueStr()
{
	return GPIO::mGetValueStr();
}

uint16_t GPIOIN::mSetEdge(uint16_t e)
{
	return GPIO::mSetEdge(e);
}

uint16_t GPIOIN::mGetEdge()
{
	return GPIO::mGetEdge();
}

int GPIOIN::mPoll(uint32_t timeoutMs)
{
	return GPIO::mPoll(timeoutMs);
}

GPIOOUT::GPIOOUT(uint32_t number) : GPIO(number) {}

GPIOOUT::~GPIOOUT() = default;

uint16_t GPIOOUT::mGetValue()
{
	return GPIO::mGetValue();
}

std::string GPIOOUT::mGetValueStr()
{
	return GPIO::mGetValueStr();
}

uint16_t GPIOOUT::mSetValue(uint16_t v)
{
	return GPIO::mSetValue(v);
}

uint16_t GPIOOUT::mSetValue(std::string s)
{
	return GPIO::mSetValue(std::move(s));
}
