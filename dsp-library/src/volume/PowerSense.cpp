#include "zeltadsp/PowerSense.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "zeltadsp/CLog.h"
#include "zeltadsp/GPIO.h"

namespace zeltadsp::powersense {
namespace {

// The level in the line's value file, read from its start; nothing when the
// file is not open or does not begin with "0" or "1".
std::optional<uint16_t> level(GPIOIN& line)
{
	const int fd = line.mGetFileDescriptor();
	char c = 0;
	if (fd < 0 || pread(fd, &c, 1, 0) != 1 || (c != '0' && c != '1'))
		return std::nullopt;
	return static_cast<uint16_t>(c - '0');
}

}  // namespace

uint16_t readAT(GPIOIN& line)
{
	if (auto v = level(line))
		return *v;
	CLog::Write(4, "AT line %u cannot be read: limiting as on the lower power source\n",
		    static_cast<unsigned>(line.mGetNumber()));
	return 1;
}

ePOEPDClass poeClassOf(unsigned t0, unsigned t1, unsigned t2)
{
	// Indexed as T0 + 2 T1 + 4 T2.
	static constexpr ePOEPDClass kClass[8] = {
		ePOEPDClass8,  // 0 0 0
		ePOEPDClass6,  // 1 0 0
		ePOEPDClass6,  // 0 1 0
		ePOEPDClass4,  // 1 1 0
		ePOEPDClass0,  // 0 0 1
		ePOEPDClass0,  // 1 0 1
		ePOEPDClass4,  // 0 1 1
		ePOEPDClass3,  // 1 1 1
	};
	return kClass[(t0 ? 1 : 0) + (t1 ? 2 : 0) + (t2 ? 4 : 0)];
}

ePOEPDClass readPOEClass(GPIOIN& t0, GPIOIN& t1, GPIOIN& t2)
{
	const auto l0 = level(t0);
	const auto l1 = level(t1);
	const auto l2 = level(t2);
	if (l0 && l1 && l2)
		return poeClassOf(*l0, *l1, *l2);
	std::string unread;
	for (auto [line, value] : {std::pair{&t0, l0}, std::pair{&t1, l1}, std::pair{&t2, l2}})
		if (!value)
			unread += (unread.empty() ? "" : ", ") + std::to_string(line->mGetNumber());
	CLog::Write(4, "PoE class line %s cannot be read: limiting as on PoE class 0\n", unread.c_str());
	return ePOEPDClass0;
}

}  // namespace zeltadsp::powersense
