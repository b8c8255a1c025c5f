# Sourced: where the test-only tools built outside the clone live (the LiveKit server).
# Root keeps them for every clone of the machine; a desktop user keeps them in their cache.
if [[ -z "${PARLANDRIX_TEST_TOOLS:-}" ]]; then
  if [[ "$(id -u)" == 0 ]]; then
    PARLANDRIX_TEST_TOOLS=/opt/parlandrix-test
  else
    PARLANDRIX_TEST_TOOLS=${XDG_CACHE_HOME:-$HOME/.cache}/parlandrix-test
  fi
fi
export PARLANDRIX_TEST_TOOLS
