/*
 * Gives the mixing models one start from a settings file and one record, saved and loaded through
 * the same template so that the keys match both ways.
 */
#include "zeltadsp/MixModel.h"

#include <fstream>

#include "MixModelShared.h"
#include "platform/Paths.h"

MixModel::MixModel(std::string topNode, uint32_t lineOutGpio, const char* recordError)
	: SettingsModel(std::move(topNode)), _LineOut(lineOutGpio), _RecordError(recordError)
{
}

MixModel::~MixModel() = default;

void MixModel::mStartSettings(std::string settingsPath)
{
	mSetSettingsPath(std::move(settingsPath));
	// An existing file switches the line output off before the load; records() applies LineOutEn
	// after the other members.
	if (std::ifstream(platform::path(mGetSettingsPath())).is_open())
		mEnableLineOut(false);
	mApplySettingsFile();
}

template <class Ar>
void MixModel::records(Ar& ar)
{
	zeltadsp::mix::records(ar, *this, *_Ducker, mRecordInputs(), mRecordOutputs(), *_Router, _RecordError);
}

void MixModel::mSaveRecord(zeltadsp::record::Out& ar)
{
	records(ar);
}

void MixModel::mLoadRecord(zeltadsp::record::In& ar)
{
	records(ar);
}
