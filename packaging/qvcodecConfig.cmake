# find_package(qvcodec): the targets qvcodec::qvcodec (shared) and qvcodec::qvcodec_static.
include("${CMAKE_CURRENT_LIST_DIR}/qvcodecTargets.cmake")
