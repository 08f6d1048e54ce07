#pragma once
// Result of every block setter, returned as uint8_t (so the attribute
// below only guards a value of this type itself).
enum [[nodiscard]] eDSPReturn {
	eDSPReturnSuccess = 0,	// the value changed and was written
	eDSPReturnNoUpdate = 1,	// the value equalled the stored one
	eDSPReturnFailure = 2,	// out of range, or the DSP write failed
};
