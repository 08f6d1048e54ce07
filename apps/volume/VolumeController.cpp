/*
 * Keeps the element name, with null stored as an empty string.
 */
#include "VolumeController.h"

VolumeController::VolumeController(const char* /*card*/, const char* selem_name)
	: element_(selem_name ? selem_name : "")
{
	(void)soundHandle;
	(void)m_mapped_volume;
}
