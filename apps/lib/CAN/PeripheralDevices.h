#pragma once
// The kinds of peripheral and the bus manager handlers each one's
// discovery and boot-done reports go to.
#include "DevTypes.h"
#include "DeviceEventHost.h"
#include "IDevice.h"

class SwitchDevice : public IDevice {
public:
	// Types 0 and 1: dsPIC switches (version-1 reports); 2: STM32.
	SwitchDevice(DeviceId hid, eDevTypes type, DeviceEventHost& host);
	~SwitchDevice() override = default;
	DeviceId id() const override { return hid_; }

private:
	DeviceId hid_;
};

class DisplayDevice : public IDevice {
public:
	DisplayDevice(DeviceId hid, DeviceEventHost& host);
	~DisplayDevice() override = default;
	DeviceId id() const override { return hid_; }

private:
	DeviceId hid_;
};

class VolumeCtrlDevice : public IDevice {
public:
	VolumeCtrlDevice(DeviceId hid, DeviceEventHost& host);
	~VolumeCtrlDevice() override = default;
	DeviceId id() const override { return hid_; }

private:
	DeviceId hid_;
};

class DisplayXLDevice : public IDevice {
public:
	DisplayXLDevice(DeviceId hid, DeviceEventHost& host);
	~DisplayXLDevice() override = default;
	DeviceId id() const override { return hid_; }

private:
	DeviceId hid_;
};

class StrobeDevice : public IDevice {
public:
	StrobeDevice(DeviceId hid, DeviceEventHost& host);
	~StrobeDevice() override = default;
	DeviceId id() const override { return hid_; }

private:
	DeviceId hid_;
};
