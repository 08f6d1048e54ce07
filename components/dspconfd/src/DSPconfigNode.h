#pragma once
// The request grammar of a device: a tree of named nodes, each with the
// binding that reads and writes what its key stands for. A pattern node's
// name is an ECMAScript expression that must match the whole key; its
// sub-matches are kept in `token` until the next match (the tree is
// otherwise read-only). Child order is behaviour: the first match wins.
//
// One thread: the server's loop.
#include <initializer_list>
#include <memory>
#include <regex>
#include <string>
#include <vector>

class DSPnodeRef;
struct DSPconfigNode;

using Tokens = std::vector<std::string>;

class DSPconfigNodeSet {
public:
	using const_iterator = std::vector<DSPconfigNode>::const_iterator;

	DSPconfigNodeSet() = default;
	DSPconfigNodeSet(std::initializer_list<DSPconfigNode> nodes);
	explicit DSPconfigNodeSet(std::vector<DSPconfigNode> nodes);

	// The child whose name equals `key`, or whose pattern matches it whole
	// (each pattern tried prints a trace line); end() when none does.
	const_iterator find(const std::string& key) const;
	const_iterator begin() const;
	const_iterator end() const;
	size_t size() const;

private:
	std::vector<DSPconfigNode> nodes_;
};

struct DSPconfigNode {
	DSPconfigNode(std::string name, bool isRegex, DSPnodeRef* binding, DSPconfigNodeSet children = {});

	std::string nodeName;
	bool regex = false;
	mutable Tokens token;
	// Shared by every copy of the node; lives as long as the process.
	DSPnodeRef* nr = nullptr;
	DSPconfigNodeSet subNode;
	// Compiled once: matching and its trace are as if compiled per try.
	std::shared_ptr<const std::regex> pattern;
};

inline DSPconfigNodeSet::DSPconfigNodeSet(std::vector<DSPconfigNode> nodes) : nodes_(std::move(nodes)) {}

inline DSPconfigNodeSet::const_iterator DSPconfigNodeSet::begin() const
{
	return nodes_.begin();
}

inline DSPconfigNodeSet::const_iterator DSPconfigNodeSet::end() const
{
	return nodes_.end();
}

inline size_t DSPconfigNodeSet::size() const
{
	return nodes_.size();
}
