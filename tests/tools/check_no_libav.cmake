# Fails when one of LIBRARIES needs (DT_NEEDED) a library of FFmpeg.
foreach(library ${LIBRARIES})
  execute_process(COMMAND ${READELF} -d ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed OR dynamic STREQUAL "")
    message(FATAL_ERROR "readelf could not read ${library}")
  endif()
  string(REGEX MATCHALL "NEEDED[^\n]*\\[lib(avformat|avcodec|avutil|swscale|swresample|avfilter|avdevice)[^]]*\\]"
         found "${dynamic}")
  if(found)
    message(FATAL_ERROR "${library} needs FFmpeg: ${found}")
  endif()
  message(STATUS "${library}: no FFmpeg library needed")
endforeach()
