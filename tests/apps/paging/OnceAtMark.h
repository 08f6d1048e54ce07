#pragma once
// A hook that does one thing the first time a mark is reached: a packet
// delivered at that moment of a forced order.
#include <functional>
#include <utility>

#include "OrderMarks.h"

class OnceAtMark : public OrderHook {
public:
	OnceAtMark(OrderMark mark, std::function<void()> action) : mark_(mark), action_(std::move(action)) {}
	void Reached(OrderMark mark) override
	{
		if (mark == mark_ && action_)
			std::exchange(action_, nullptr)();
	}

private:
	OrderMark mark_;
	std::function<void()> action_;
};
