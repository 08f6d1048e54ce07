# shellcheck shell=bash disable=SC2034
# The boards of the demo roots, one entry per device type in each table
# (sourced by make-demo-root, run-demo and the demo-* scripts). A type that
# joins the build adds its entries here; a table without an entry for it
# means the board has none of that part.

# Every type the demo lays out.
DEMO_TYPES=(kr-voip kr-m730v2 kr-m730v3 kr-hbx kr-obx07 kr-lnk25p2 kr-rkt07 kr-io kr-zr12p kr-zr12pv kr-zr450p
	kr-zr25p2 kr-zr45p3
	KR-TW050 KR-TW100 KR-TW250 KR-TW050-G2 KR-TW100-G2 KR-TW250-G2
	KR-QD050 KR-QD100 KR-QD250 KR-QD050-G2 KR-QD100-G2 KR-QD250-G2
	KR-PW100 KR-PW200 KR-PW500 kr-mix)

# The power amplifiers: line output (port 1) and speaker output (port 2).
pw_types=(KR-PW100 KR-PW200 KR-PW500)

# The two- and four-channel amplifiers: one SIP account per output.
amp_types=(KR-TW050 KR-TW100 KR-TW250 KR-TW050-G2 KR-TW100-G2 KR-TW250-G2
	KR-QD050 KR-QD100 KR-QD250 KR-QD050-G2 KR-QD100-G2 KR-QD250-G2)

# What the board reports as its name.
declare -A BOARD_NAME=(
	[kr-voip]=KR-VOIP [kr-m730v2]=KR-M730V2 [kr-m730v3]=KR-M730V3 [kr-hbx]=KR-HBX
	[kr-obx07]=KR-OBX07 [kr-lnk25p2]=KR-LNK25P2 [kr-rkt07]=KR-RKT07 [kr-io]=KR-IO [kr-mix]=KR-MIX
	[kr-zr12p]=KR-ZR12P [kr-zr12pv]=KR-ZR12PV [kr-zr450p]=kr-zr450p
	[kr-zr25p2]=KR-ZR25P2 [kr-zr45p3]=KR-ZR45P3
)
for t in "${amp_types[@]}" "${pw_types[@]}"; do BOARD_NAME[$t]=$t; done

# Exported GPIO lines: "<line>:<direction>:<idle value>" (edge none, as the
# board exports them; the program sets the edges it waits on).
hbx_switches=""
for g in 511 510 509 508 507 506 505 504 496 497 498 499 500 501 502 503 480 481 482 483 484 485 486 487; do
	hbx_switches+=" $g:in:1"
done
declare -A GPIO_LINES=(
	# external relay, amplifier gain
	[kr-voip]="68:out:0 115:out:0 116:out:0"
	[kr-m730v2]="68:out:0 115:out:0 116:out:0"
	[kr-m730v3]="68:out:0 115:out:0 116:out:0"
	# the 24 stations' analog call switches (released: 1), amplifier gain
	[kr-hbx]="$hbx_switches 115:out:0 116:out:0"
	# the call button (released: 0)
	[kr-obx07]="49:in:0"
	# autotransformer sense
	[kr-lnk25p2]="64:in:0"
	# external relay, talkback relay, push-to-talk button (released: 1),
	# noise relay
	[kr-zr12p]="44:out:0 46:out:0 47:in:1 26:out:0"
	[kr-zr12pv]="44:out:0 46:out:0 47:in:1 26:out:0"
	# autotransformer sense, amplifier gain
	[kr-rkt07]="64:in:0 86:out:0 114:out:0"
	# line out, input mode, phantom and AES select lines, then the AES lock,
	# the power stage's clip, disable/protect and mute lines, and the
	# push-to-talk button (released: 1)
	[kr-mix]="44:out:0 64:out:0 67:out:0 68:out:0 69:out:0 22:out:0 26:out:0 65:out:0 87:out:0 114:out:0 66:out:0
	          79:in:0 75:in:0 78:in:0 77:in:0 19:in:1"
	# the power stage's lines, then the push-to-talk buttons (released: 1)
	[KR-PW500]="44:out:0 64:out:0 67:out:0 68:out:0 69:out:0 22:out:0 26:out:0 65:out:0 87:out:0 114:out:0 66:out:0
	            79:in:0 75:in:0 78:in:0 77:in:0 115:in:1 19:in:1"
	# the relays of ports 1 and 2
	[kr-zr450p]="69:out:0 45:out:0"
	# autotransformer sense
	[kr-zr25p2]="64:in:0"
	# the PoE class lines
	[kr-zr45p3]="86:in:1 88:in:1 89:in:1"
	# contacts 1-8 (open: 1), then outputs 1-8
	[kr-io]="10:in:1 81:in:1 9:in:1 80:in:1 8:in:1 79:in:1 78:in:1 75:in:1
	         89:out:0 88:out:0 86:out:0 11:out:0 87:out:0 77:out:0 76:out:0 47:out:0"
)
# The amplifiers' mode switches: every output runs its own channel.
for t in "${amp_types[@]}"; do
	case $t in
	KR-TW*) GPIO_LINES[$t]="45:in:1" ;;
	*) GPIO_LINES[$t]="45:in:1 23:in:1" ;;
	esac
done
GPIO_LINES[KR-PW100]=${GPIO_LINES[KR-PW500]}
GPIO_LINES[KR-PW200]=${GPIO_LINES[KR-PW500]}
unset hbx_switches g

# SIP accounts of the amplifiers, one per output, each a paging port.
declare -A AMP_ACCOUNTS=()
for t in "${amp_types[@]}"; do
	case $t in
	KR-TW*) AMP_ACCOUNTS[$t]=2 ;;
	*) AMP_ACCOUNTS[$t]=4 ;;
	esac
done
for t in "${pw_types[@]}"; do AMP_ACCOUNTS[$t]=2; done
# The two-port network amplifier: one account per port.
AMP_ACCOUNTS[kr-zr450p]=2
unset amp_types pw_types t

# IIO files of the board (under /sys/bus/iio/devices): the network
# amplifier's microphone potentiometer.
declare -A IIO_FILES=(
	[kr-zr12p]="iio:device0/out_resistance0_raw"
	[kr-zr12pv]="iio:device0/out_resistance0_raw"
)

# Relay board of the bridge: "<stations> <channels>", each mode file idle 0.
declare -A RELAYS=([kr-hbx]="24 2")

# Sound devices of the board beside korvane0-7 and the two-port paths: the
# bridge's intercom devices, one per channel (what a call plays goes to
# sound-<name>.raw; the stations' microphones are silent).
declare -A SOUND_DEVICES=([kr-hbx]="asymed_ch1 asymed_ch2")

# SIP accounts the demo server registers: the bridge has one per station.
declare -A STATIONS=([kr-hbx]=24)

# Simulated CAN peripherals, "<kind>:<serial>" (see canperipherals).
declare -A PERIPHERALS=(
	[kr-voip]="switch:2304DCS00001 volume:2304DVC00002"
	[kr-m730v2]="switch:2304DCS00001 display:2304WDP00005"
	[kr-m730v3]="switch:2304DCS00001 display:2304WDP00005"
	[kr-hbx]="switch:2304DCS00011 switch:2304DCS00012"
	[kr-lnk25p2]="switch:2304DCS00001 displayxl:2209WDX00011"
	[kr-rkt07]="switch:2304DCS00001 displayxl:2209WDX00011"
)

# The port type of a one-account unit (PORT_TYPE): the speakers' station
# port serves CAN call switches and volume controllers only as a call
# switch with speaker; any other type disables it.
declare -A PORT_TYPE=(
	[kr-voip]=Digital-Call-Switch-With-Speaker [kr-m730v2]=Digital-Call-Switch-With-Speaker
	[kr-m730v3]=Digital-Call-Switch-With-Speaker
)

# How a station or contact is pressed: "can" (a call request frame from the
# station's port), "button:<line>" (edge to 1 after an arming edge) or
# "contacts:<line of contact 1> ..." (closed: 0).
declare -A PRESS=(
	[kr-voip]=can [kr-m730v2]=can [kr-m730v3]=can [kr-hbx]=can [kr-lnk25p2]=can [kr-rkt07]=can
	[kr-obx07]=button:49
	[kr-io]="contacts:10 81 9 80 8 79 78 75"
)

# Boards whose calls carry no media: the demo's server says nothing in them
# (sipp, once its scenario streams audio, stops at an offer without a media
# line).
declare -A CALLS_WITHOUT_MEDIA=([kr-io]=1)

# The NOTIFY that demo-notify sends when given none.
declare -A NOTIFY_EVENT=([kr-io]="output;1;2;3000")
DEFAULT_NOTIFY_EVENT="call;dial=100"

# Where the demo meets its peers.
DEMO_SERVER_PORT=5070
DEMO_GROUPS=(emergency:239.0.0.1:20000 all:239.0.0.2:20002 zone:239.0.0.3:20004)

demo_known_type() {
	[ -n "$1" ] && [ -n "${BOARD_NAME[$1]:-}" ]
}

# The demo root's device type ("" when the folder is no demo root).
demo_root_type() {
	cat "$1/.demo-root" 2>/dev/null || true
}

# The first account's user: the extension a NOTIFY is addressed to.
demo_first_user() {
	if [ -n "${STATIONS[$1]:-}" ]; then echo 301; else echo 401; fi
}

# The types whose DSP settings dspconfd serves (the web front end's local
# WebSocket service), and the port the demo gives it.
dspconfd_serves() {
	case "$1" in
	kr-mix | KR-PW* | kr-zr25* | kr-zr45p* | kr-zr450* | kr-m730v2* | kr-m730v3* | kr-obx07* | kr-lnk25p2* | kr-rkt07*)
		return 0 ;;
	esac
	return 1
}
DEMO_DSPCONFD_PORT=${DSPCONFD_PORT:-9000}
