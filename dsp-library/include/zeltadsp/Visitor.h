#pragma once
class Element;

// Observer of blocks; the DSP models watch their routers through it.
class Visitor {
public:
	virtual void visit(Element* element) = 0;
	virtual ~Visitor() = default;
};
