# The two everyday commands: `make run` and `make test`. Each one installs
# what it needs on a fresh Debian 12 machine, configures and builds.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEB_BUILD  ?= build-deb
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

PREFIX     ?= /usr/local

.PHONY: all deps configure build test test-sanitized run bench fuzz screenshots soak install deb clean

all: build

deps:
	@scripts/install-deps.sh build

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 300
	$(MAKE) --no-print-directory test-sanitized

# The test programs once more, built with AddressSanitizer and UBSan, each run
# whole and shuffled; any finding fails the run.
$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DKORVID_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)

test-sanitized: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) --target korvid_test_programs
	cd $(ASAN_BUILD) && ctest --output-on-failure --timeout 600 -L whole

run: build
	scripts/run.sh $(BUILD)

bench: build
	cmake --build $(BUILD) --target benches
	scripts/bench.sh $(BUILD)

fuzz:
	@scripts/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DKORVID_FUZZ=ON -DKORVID_UI=OFF
	cmake --build $(FUZZ_BUILD)
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# First a longer life of the store with every disk call of it failed and cut
# in turn; then the fault-injection loop at length: 1,000 kills of a
# receiving korvid.
SOAK_KILLS ?= 1000
SOAK_FULL_DISK_KILLS ?= 200
# Then the same on a data folder that is full after a few messages; then
# port 7789 flooded with 10,000 connections, and pumped full of bytes for 30 s.
SOAK_FLOOD_CONNECTIONS ?= 10000
SOAK_PUMP_SECONDS ?= 30
# Then 50 kept messages sent again through receiver kills, wire drops and
# sender kills; then an office of 100 workstations finding each other.
SOAK_OUTBOX_MESSAGES ?= 50
SOAK_OFFICE ?= 100
soak: build
	KORVID_STORE_FAULTS=long TZ=Asia/Tokyo $(BUILD)/tests/korvid_store_faults_tests
	KORVID=$(BUILD)/src/korvid KORVIDCTL=$(BUILD)/tools/korvidctl tests/reliability/kill_loop.sh $(SOAK_KILLS)
	KILL_LOOP_FULL_DISK=1 KORVID=$(BUILD)/src/korvid KORVIDCTL=$(BUILD)/tools/korvidctl \
		tests/reliability/kill_loop.sh $(SOAK_FULL_DISK_KILLS)
	KORVID=$(BUILD)/src/korvid KORVIDCTL=$(BUILD)/tools/korvidctl \
		tests/reliability/port_flood.sh flood $(SOAK_FLOOD_CONNECTIONS)
	KORVID=$(BUILD)/src/korvid KORVIDCTL=$(BUILD)/tools/korvidctl \
		tests/reliability/port_flood.sh pump $(SOAK_PUMP_SECONDS)
	KORVID=$(BUILD)/src/korvid KORVIDCTL=$(BUILD)/tools/korvidctl \
		tests/reliability/port_flood.sh strangers 200
	KORVID=$(BUILD)/src/korvid KORVIDCTL=$(BUILD)/tools/korvidctl \
		tests/reliability/outbox_chaos.sh $(SOAK_OUTBOX_MESSAGES)
	KORVID=$(BUILD)/src/korvid KORVIDCTL=$(BUILD)/tools/korvidctl \
		tests/e2e/presence_office.sh $(SOAK_OFFICE)

screenshots: build
	@scripts/install-deps.sh shots
	scripts/screenshots.sh $(BUILD)

# DESTDIR=... stages the files elsewhere, as packaging does.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The programs built again with Debian's hardening flags (in $(DEB_BUILD)),
# packed into $(BUILD)/deb.
deb: deps
	@scripts/install-deps.sh deb
	scripts/deb.sh $(DEB_BUILD) $(BUILD)/deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
