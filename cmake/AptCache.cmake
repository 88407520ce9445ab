# Where apt keeps no cache of the package lists (Docker's images), each
# apt-get start reads them all again, seconds each: the environment's
# PROVA_APT_CACHE, an absolute folder (scripts/release.sh sets it), keeps
# one there for the builds that share it. prova_apt_options holds the
# options that say so to apt-get, or nothing.
set(prova_apt_options "")
if(NOT "$ENV{PROVA_APT_CACHE}" STREQUAL "")
  set(prova_apt_options -o "Dir::Cache::pkgcache=$ENV{PROVA_APT_CACHE}/pkgcache.bin"
    -o "Dir::Cache::srcpkgcache=$ENV{PROVA_APT_CACHE}/srcpkgcache.bin")
endif()
