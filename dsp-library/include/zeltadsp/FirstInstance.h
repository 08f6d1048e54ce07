#pragma once
// The process-wide object of a model class. The first get() builds it, also
// when several threads make that first call at once; later calls return the
// same object and their arguments are not used, so the first caller decides
// the settings file for the life of the process. The object is never
// destroyed.
#include <atomic>
#include <mutex>

namespace zeltadsp {

template <class T>
class FirstInstance {
public:
	// make() builds the object; it runs at most once (again only when it threw).
	template <class Make>
	T* get(Make&& make)
	{
		std::call_once(once_, [&] { instance_.store(make(), std::memory_order_release); });
		return instance_.load(std::memory_order_acquire);
	}
	// The object, or null before the first get().
	T* existing() const { return instance_.load(std::memory_order_acquire); }

private:
	std::once_flag once_;
	std::atomic<T*> instance_{nullptr};
};

}  // namespace zeltadsp
