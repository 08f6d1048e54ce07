#pragma once
class Visitor;

// Root of every DSP block.
class Element {
public:
	virtual void accept(Visitor& v) = 0;
	virtual ~Element() = default;
};
