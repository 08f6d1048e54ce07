/*
 * Holds one process-wide hook pointer in an atomic, so one thread can install it while another
 * reads it.
 */
#include "SoundMaskingHook.h"

#include <atomic>

namespace {

std::atomic<SoundMaskingHook*> g_hook{nullptr};

}  // namespace

SoundMaskingHook* soundMaskingHook()
{
	return g_hook.load();
}

void setSoundMaskingHook(SoundMaskingHook* hook)
{
	g_hook.store(hook);
}
