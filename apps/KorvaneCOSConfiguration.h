#pragma once
// Call-in class of service of one station: which call levels may ring it by
// day and by night. 1 normal and emergency, 2 urgent and emergency,
// 3 emergency only; 0 and values above 3 are invalid.

class KorvaneCOSConfiguration {
public:
	KorvaneCOSConfiguration() = default;
	KorvaneCOSConfiguration(const KorvaneCOSConfiguration&) = default;
	KorvaneCOSConfiguration& operator=(const KorvaneCOSConfiguration&) = default;
	virtual ~KorvaneCOSConfiguration() = default;

	unsigned dayCOS_ = 1;
	unsigned nightCOS_ = 1;
};
