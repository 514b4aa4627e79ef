# Links with lld when the compiler can use it: it links the sanitizer builds' test binary and
# the fuzz targets in a fraction of the time GNU ld takes.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ORVESSA_HAVE_LLD)
if(ORVESSA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
