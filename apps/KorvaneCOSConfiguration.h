#pragma once
// Call-in class of service of one station: which call levels may ring it by
// day and by night. 1 normal and emergency, 2 urgent and emergency,
// 3 emergency only; 0 and values above 3 are invalid.
#include <cstdint>

class KorvaneCOSConfiguration {
public:
	KorvaneCOSConfiguration() = default;
	KorvaneCOSConfiguration(const KorvaneCOSConfiguration&) = default;
	KorvaneCOSConfiguration& operator=(const KorvaneCOSConfiguration&) = default;
	virtual ~KorvaneCOSConfiguration() = default;

	unsigned dayCOS_ = 1;
	unsigned nightCOS_ = 1;
};

// 0 and values above 3 are not levels; they count as 1.
inline unsigned ValidCallInLevel(unsigned level)
{
	return level == 0 || level > 3 ? 1 : level;
}

// Where valid call-in levels go: the bus manager's station ports and its
// displays. The bus side implements it, so the configuration needs no
// knowledge of the bus.
class CallInLevelTarget {
public:
	virtual ~CallInLevelTarget() = default;
	virtual void setPortCallInLevels(uint8_t port, const KorvaneCOSConfiguration& levels) = 0;
	virtual void setDisplayCallInLevels(const KorvaneCOSConfiguration& levels) = 0;
};
