/*
 * Finds the lowest row of a given stream type by a linear scan of the shared channel table.
 */
#include "media/MulticastTable.h"

#include <algorithm>

namespace {

int firstOfType(e_stream_type st, int last)
{
	// Clamps to the table's real end. The size is cast before the subtraction, so an empty table
	// gives -1, the loop is skipped and the result is -1.
	int end = std::min<int>(last, static_cast<int>(g_krv_mc_cfg.size()) - 1);
	for (int i = 0; i <= end; ++i)
		if (g_krv_mc_cfg[i].st == st)
			return i;
	return -1;
}

}  // namespace

int GetAllCallIndex()
{
	return firstOfType(ALL_CALL_G722, g_max_index.load());
}

int GetPrimaryAudioDistributionIndex()
{
	return firstOfType(AUDIO_DIST_PRIMARY, g_max_index.load());
}

int GetSecondaryAudioDistributionIndex()
{
	return firstOfType(AUDIO_DIST_SECONDARY, g_max_index.load());
}

int GetFirstOpusZoneIndex()
{
	return firstOfType(ZONE_PAGE_OPUS, static_cast<int>(g_krv_mc_cfg.size()) - 1);
}

int GetFirstG722ZoneIndex()
{
	return firstOfType(ZONE_PAGE_G722, static_cast<int>(g_krv_mc_cfg.size()) - 1);
}
