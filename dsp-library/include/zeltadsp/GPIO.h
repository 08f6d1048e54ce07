#pragma once
// Digital lines the kernel exports through sysfs. The library never exports
// or configures a line: it expects it to exist with its direction set, and
// takes the direction and edge it finds.
#include <cstdint>
#include <string>

class GPIO {
public:
	explicit GPIO(uint32_t number);
	virtual uint16_t mGetValue();
	virtual std::string mGetValueStr();
	// 0 changed, 1 the cached level already was v, 2 refused.
	virtual uint16_t mSetValue(uint16_t v);
	virtual uint16_t mSetValue(std::string s);
	virtual uint16_t mGetDir();
	// 0 changed, 1 unchanged, 2 refused.
	virtual uint16_t mSetEdge(uint16_t e);
	virtual uint16_t mGetEdge();
	// 1 edge, 0 time-out, -1 poll error, -2 the line cannot be polled.
	virtual int mPoll(uint32_t timeoutMs);
	virtual ~GPIO();

	uint32_t mGetNumber() const { return uNumber; }
	bool mIsInput() const { return uDir == 1; }

protected:
	std::string valueFile() const { return sPath + "/value"; }

	uint32_t uNumber = 0;
	uint16_t uDir = 0;    // 1 when the direction file reads "in"
	uint16_t uLevel = 0;  // last level read or confirmed
	uint16_t uEdge = 0;   // 0 none, 1 rising, 2 falling, 3 both
	std::string sPath;    // "/sys/class/gpio/gpio<n>", no trailing slash
};

// An input line; keeps its value file open for reading.
class GPIOIN : public GPIO {
public:
	explicit GPIOIN(uint32_t number);
	uint16_t mGetValue() override;
	std::string mGetValueStr() override;
	uint16_t mSetEdge(uint16_t e) override;
	uint16_t mGetEdge() override;
	int mPoll(uint32_t timeoutMs) override;
	~GPIOIN() override;

	// The open value file, -1 when it could not be opened.
	int mGetFileDescriptor() const { return iFd; }

private:
	int iFd = -1;
	// Why the value file could not be opened (errno), for the error of a
	// later read.
	int iOpenError = 0;
};

class GPIOOUT : public GPIO {
public:
	explicit GPIOOUT(uint32_t number);
	uint16_t mGetValue() override;
	std::string mGetValueStr() override;
	uint16_t mSetValue(uint16_t v) override;
	uint16_t mSetValue(std::string s) override;
	~GPIOOUT() override;
};
