# Everything a fresh Debian 12 machine needs, then the build and the tests.
# `make run` starts the program; `make test` runs every test headless.

PRESET   ?= default
FUZZ_SECONDS ?= 30
BUILD    := build
PACKAGES := cmake ninja-build g++ make pkg-config \
            qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins libgl-dev libfontconfig-dev \
            fonts-noto-cjk xvfb xauth trayer openbox xdotool wmctrl x11-utils socat procps \
            libsm-dev libice-dev librsvg2-bin dpkg-dev file desktop-file-utils appstream lintian \
            locales mosquitto mosquitto-clients libmosquitto-dev openssl dbus-daemon ser2net iproute2 \
            xfce4-panel xfconf x11-apps poppler-utils
# Only the benchmarks (the start-up watcher and the programs compared with)
# and the fuzzers need these; `make test` does not install them.
BENCH_PACKAGES := libx11-dev libxdamage-dev cutecom gtkterm dbus-daemon valgrind
FUZZ_PACKAGES  := clang libclang-rt-14-dev
# Only the Windows build and its tests under Wine need these (`make windows`,
# `make windows-test`); scripts/windows/build-qt.sh installs what building Qt
# for Windows needs besides.
WINDOWS_PACKAGES := cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools \
                    nsis librsvg2-bin icoutils wine wine64 socat xvfb openbox xdotool x11-utils unzip \
                    locales

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps bench-deps fuzz-deps windows-deps format-deps build test package run bench \
        fuzz windows windows-test format format-check clean

all: build

# $(call install-missing,PACKAGE...): apt-get installs those not installed yet.
define install-missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get -o DPkg::Lock::Timeout=600 update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
	    install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-missing,$(PACKAGES))

bench-deps: deps
	$(call install-missing,$(BENCH_PACKAGES))

fuzz-deps: deps
	$(call install-missing,$(FUZZ_PACKAGES))

windows-deps:
	$(call install-missing,$(WINDOWS_PACKAGES))

format-deps:
	$(call install-missing,clang-format git)

# The entry points check the packages once each (deps), then build; `make`
# or `make build` alone only builds, for the edit-build round.
define configure-and-build
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
endef

build:
	$(configure-and-build)

test: deps
	$(configure-and-build)
	ctest --preset $(PRESET)

# The Debian package, alone in $(BUILD)/, checked by lintian and the validators.
package: PRESET = default
package: deps
	$(configure-and-build)
	rm -f $(BUILD)/*.deb
	cd $(BUILD) && cpack -G DEB
	rm -rf $(BUILD)/_CPack_Packages
	scripts/check-package.sh $(BUILD)

# The panel in a demo folder of its own, on a simulated bus with one
# controller; see the README for running it with a real adapter.
run: deps
	$(configure-and-build)
	bash scripts/run-demo.sh $(BUILD)

# One table of figures; see bench/README.md.
bench: bench-deps
	$(configure-and-build)
	bench/run.sh $(BUILD)

# Every fuzz target for FUZZ_SECONDS each, built with clang and the sanitizers.
fuzz: fuzz-deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	bench/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# The Windows programs, cross-built into build-windows/, with the installer
# and the portable zip. The first run builds Qt for Windows into a cache
# outside the tree (20 to 35 minutes); later runs reuse it.
windows: windows-deps
	qt=$$(bash scripts/windows/build-qt.sh) && cmake --preset windows -DCMAKE_PREFIX_PATH="$$qt"
	cmake --build --preset windows
	cd build-windows && cpack && rm -rf _CPack_Packages

# The Windows build's tests under Wine, then the installer and the zip end to
# end, then blindsctl's commissioning against the Linux simulator, compared
# with the Linux blindsctl, and the commissioning window's report likewise. Not part of `make test`.
windows-test: PRESET = default
windows-test: windows deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --target blinds-sim blindsctl
	ctest --preset windows
	bash tests/windows/tst_e2e.sh build-windows
	bash tests/windows/tst_commissioning.sh build-windows $(BUILD)
	bash tests/windows/tst_commission_window.sh build-windows $(BUILD)

# The C++ files against .clang-format: `format` rewrites them, `format-check`
# lists those that differ and fails (CI runs it first).
format: format-deps
	bash scripts/check-format.sh --fix

format-check: format-deps
	bash scripts/check-format.sh

clean:
	rm -rf $(BUILD) build-*
