#pragma once
// Base of the DSP blocks: one parameter block of the running DSP program at
// a fixed address, on the default (8.24) or the 1701 (5.23) chip type.
#include <cstdint>
#include <functional>

#include "zeltadsp/CLog.h"
#include "zeltadsp/Element.h"
#include "zeltadsp/FixedPoint.h"
#include "zeltadsp/Visitor.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"
#include "zeltadsp/eDSPReturn.h"

class TLVDSPControl : public Element {
public:
	TLVDSPControl(uint16_t address, bool is1701);
	void accept(Visitor& v) override;
	~TLVDSPControl() override = default;

	ZeltaDSPIOCTRL* mDSP();
	uint8_t mSetCallback(std::function<void()> callback);

protected:
	// Chip-type selection shared by the blocks.
	// The block's fixed-point word of value (5.23 or 8.24).
	uint32_t mFixed(double value) const;
	// 1.0 in the block's format.
	uint32_t mOne() const;
	// One word: dsp_writeparam1701 or dsp_writeparam; 0 or 1.
	int mWriteWord(uint16_t address, uint32_t word);
	// Up to 5 consecutive words through the biquad request of the type.
	int mWriteWords(uint16_t address, uint8_t count, const uint32_t* words);
	// The raw word read: dsp_readdatacap on the 1701 type, else dsp_readparam.
	uint32_t mReadWord(uint16_t address);

	uint16_t uAddress;
	uint16_t uLen;
	ZeltaDSPIOCTRL* _DSP;
	bool _bIs1701;
	std::function<void()> UpdateCallback;
};
