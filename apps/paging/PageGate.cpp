/*
 * Flips the closed flag under the exclusive lock, which waits out each running Pass.
 */
#include "PageGate.h"

#include <mutex>

PageGate& PageGate::Paging()
{
	static PageGate gate;
	return gate;
}

void PageGate::Close()
{
	std::unique_lock lock(mutex_);
	closed_ = true;
}

void PageGate::Open()
{
	std::unique_lock lock(mutex_);
	closed_ = false;
}

bool PageGate::IsOpen() const
{
	return !closed_;
}
