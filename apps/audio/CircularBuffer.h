#pragma once
// A ring of the last `size` values: add() writes after the newest, wrapping
// over the oldest.
#include <cstddef>
#include <stdexcept>
#include <vector>

template <typename T>
class CircularBuffer {
public:
	explicit CircularBuffer(unsigned size) : m_size(size)
	{
		if (size == 0)
			throw std::invalid_argument("Buffer size cannot be 0");
		data.resize(size);
	}

	void add(const T& v)
	{
		data[(m_front + m_count) % m_size] = v;
		++m_count;
	}
	const T& get(unsigned i) const { return data.at(i); }
	unsigned size() const { return m_size; }
	bool empty() const { return m_count == 0; }
	bool full() const { return m_count >= m_size; }

private:
	std::vector<T> data;
	const unsigned m_size;
	unsigned m_front = 0;
	unsigned m_count = 0;
};
