/*
 * Builds the grammar's nodes and looks up a key among one node's children, in order.
 */
#include "DSPconfigNode.h"

#include <cstdio>

DSPconfigNodeSet::DSPconfigNodeSet(std::initializer_list<DSPconfigNode> nodes) : nodes_(nodes) {}

DSPconfigNode::DSPconfigNode(std::string name, bool isRegex, DSPnodeRef* binding, DSPconfigNodeSet children)
	: nodeName(std::move(name)), regex(isRegex), nr(binding), subNode(std::move(children))
{
	if (regex)
		pattern = std::make_shared<const std::regex>(nodeName, std::regex::ECMAScript);
}

DSPconfigNodeSet::const_iterator DSPconfigNodeSet::find(const std::string& key) const
{
	for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
		if (!it->regex) {
			if (it->nodeName == key)
				return it;
			continue;
		}
		std::printf("REGEX: [%s] NAME: [%s]\n", it->nodeName.c_str(), key.c_str());
		std::smatch m;
		if (std::regex_match(key, m, *it->pattern)) {
			// token[0] is the whole match and token[n] group n; a group that took no part stays as
			// an empty string, so the later ones keep their index.
			it->token.clear();
			for (const auto& sub : m)
				it->token.push_back(sub.matched ? sub.str() : std::string());
			return it;
		}
	}
	return nodes_.end();
}
