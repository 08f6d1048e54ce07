#pragma once
// What the mixing models (Mixer, krpwxxx) have in common: the router (the
// model is its visitor, needing nothing from its changes), the input
// ducker and the switched line output, and how a start brings the line
// output and the settings file together: a first start switches the line
// output on; an existing file decides it (a file without "LineOutEn"
// leaves it off).
//
// One thread at a time (see SettingsModel).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zeltadsp/Ducker.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/LineOut.h"
#include "zeltadsp/OutputChannel.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/Visitor.h"

class MixModel : public zeltadsp::SettingsModel, public Visitor {
public:
	~MixModel() override;

	// The router's changes need nothing from the model.
	void visit(Element*) override {}

	// Drives the line-out line and keeps the flag; 1 when it was already so.
	uint8_t mEnableLineOut(bool on) { return _LineOut.mEnable(on); }
	bool mGetLineOutEnabled() const { return _LineOut.mEnabled(); }

	Ducker* mDucker() { return _Ducker.get(); }
	Router* mRouter() { return _Router.get(); }

protected:
	// recordError is the line logged (level 4) when a settings member fails.
	MixModel(std::string topNode, uint32_t lineOutGpio, const char* recordError);
	// Takes the settings file, lets an existing one switch the line output
	// off before it is applied, then applies it.
	void mStartSettings(std::string settingsPath);

	// The record: "LineOutEn", "Ducker", the inputs as "In1".., the outputs
	// as "Out1".., "Router"; a load applies the line output after them.
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;
	virtual std::vector<InputChannel*> mRecordInputs() = 0;
	virtual std::span<std::unique_ptr<OutputChannel>> mRecordOutputs() = 0;

	std::unique_ptr<Router> _Router;
	std::unique_ptr<Ducker> _Ducker;
	zeltadsp::LineOut _LineOut;

private:
	template <class Archive>
	void records(Archive& ar);

	const char* _RecordError;
};
