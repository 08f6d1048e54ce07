#include "KorvaneExit.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex g_exitMutex;
std::function<void(int)> g_exitHook;
}  // namespace

void KorvaneExit(int status)
{
	std::function<void(int)> hook;
	{
		std::lock_guard lock(g_exitMutex);
		hook = g_exitHook;
	}
	if (!hook)
		std::exit(status);
	hook(status);
}

void SetKorvaneExitHook(std::function<void(int)> hook)
{
	std::lock_guard lock(g_exitMutex);
	g_exitHook = std::move(hook);
}
