/*
 * Keeps a stack of request scopes through current_ and outer_. Scopes must end in the reverse
 * order of their creation, since each destructor puts its predecessor back.
 */
#include "RequestScope.h"

#include <algorithm>
#include <cstdio>

#include "BaseConfig.h"
#include "zeltadsp/SettingsModel.h"

RequestScope* RequestScope::current_ = nullptr;

RequestScope::RequestScope() : outer_(current_)
{
	current_ = this;
}

RequestScope::~RequestScope()
{
	current_ = outer_;
	for (zeltadsp::SettingsModel* model : changed_)
		Save(model);
}

void RequestScope::Save(zeltadsp::SettingsModel* model)
{
	if (model && model->mSerialize() != 0)
		std::printf("Settings file %s could not be rewritten\n", model->mGetSettingsPath().c_str());
}

void RequestScope::SettingsChanged(BaseConfig& config, zeltadsp::SettingsModel* model)
{
	config.Updated(true);
	if (!current_) {
		Save(model);
		return;
	}
	if (model && std::find(current_->changed_.begin(), current_->changed_.end(), model) == current_->changed_.end())
		current_->changed_.push_back(model);
}

bool RequestScope::TakePlotPoints(uint32_t points)
{
	if (!current_)
		return true;
	// Compared before subtracting, as the unsigned count would wrap: eight plots of 4096 points
	// use up the budget, and a ninth is refused.
	if (points > current_->plotPointsLeft_)
		return false;
	current_->plotPointsLeft_ -= points;
	return true;
}
