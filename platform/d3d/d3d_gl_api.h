// The EGL and OpenGL ES entry points of the module, resolved at run time from libEGL.so.1 and
// libGLESv2.so.2, so that the module (and whatever links it) loads on a machine without them
// and a foreign or broken libEGL means "no GPU" instead of a failed symbol lookup. The module
// is built with the headers' prototypes switched off: every call goes through these tables.
//
// The tables are filled once, by LoadGlApi under the EGL mutex of d3d_egl.cpp before the
// process's display is opened, and only read afterwards (by device threads, which get there
// through that same mutex).
#ifndef TAVO_PLATFORM_D3D_GL_API_H
#define TAVO_PLATFORM_D3D_GL_API_H

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

namespace tavod3d {

// Each row pairs a function pointer type from the EGL headers with the function's name without its
// prefix. The list is expanded twice, as the fields of EglApi and as the dlsym lookups in
// d3d_gl_api.cpp, so one new row is enough to add a function. Every row is mandatory: a single
// missing symbol makes LoadGlApi fail and leaves the process without GPU mode. Optional extension
// functions such as eglQueryDevicesEXT therefore stay out of the list and are fetched through
// GetProcAddress, where a null result can be handled.
#define TAVO_D3D_EGL_FUNCTIONS(X)                                                                                      \
    X(PFNEGLBINDAPIPROC, BindAPI)                                                                                      \
    X(PFNEGLCHOOSECONFIGPROC, ChooseConfig)                                                                            \
    X(PFNEGLCREATECONTEXTPROC, CreateContext)                                                                          \
    X(PFNEGLDESTROYCONTEXTPROC, DestroyContext)                                                                        \
    X(PFNEGLGETCURRENTCONTEXTPROC, GetCurrentContext)                                                                  \
    X(PFNEGLGETPROCADDRESSPROC, GetProcAddress)                                                                        \
    X(PFNEGLINITIALIZEPROC, Initialize)                                                                                \
    X(PFNEGLMAKECURRENTPROC, MakeCurrent)                                                                              \
    X(PFNEGLQUERYSTRINGPROC, QueryString)                                                                              \
    X(PFNEGLRELEASETHREADPROC, ReleaseThread)                                                                          \
    X(PFNEGLTERMINATEPROC, Terminate)

// The rows work as in the EGL list: X(PFNGLCLEARPROC, Clear) becomes the field gl.Clear and a
// lookup of the symbol glClear. The list includes OpenGL ES 3.0 functions such as FenceSync and
// GenVertexArrays, so a library that exports only the ES 2.0 set fails the load as a whole. Row
// order has no meaning beyond the order of fields and lookups. Each row but the last needs its
// trailing backslash, and a line comment inside the list would swallow the rows after it, because
// lines are joined before comments are removed.
#define TAVO_D3D_GLES_FUNCTIONS(X)                                                                                     \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                                           \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                                             \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                                       \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                                     \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                                               \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                                       \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                                                   \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                                         \
    X(PFNGLCLEARPROC, Clear)                                                                                           \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                                                 \
    X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync)                                                                         \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                                           \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                                           \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                                             \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                                                 \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                                           \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                                               \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                                             \
    X(PFNGLDELETESYNCPROC, DeleteSync)                                                                                 \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                                         \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                                                 \
    X(PFNGLDISABLEPROC, Disable)                                                                                       \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                                                 \
    X(PFNGLENABLEPROC, Enable)                                                                                         \
    X(PFNGLFENCESYNCPROC, FenceSync)                                                                                   \
    X(PFNGLFLUSHPROC, Flush)                                                                                           \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                                                       \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                                       \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                                     \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                                               \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                                       \
    X(PFNGLGETERRORPROC, GetError)                                                                                     \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                                               \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                             \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                               \
    X(PFNGLGETSTRINGPROC, GetString)                                                                                   \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                                 \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                               \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                                               \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                                                 \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                                               \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                             \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                                                 \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                                           \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                                                           \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                                                                   \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                                                   \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                                                                   \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                                                                   \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                                 \
    X(PFNGLVIEWPORTPROC, Viewport)

#define TAVO_D3D_ENTRY_POINT(type, name) type name = nullptr;

// eglName without its prefix: egl.Initialize is eglInitialize.
struct EglApi {
    // The fields are plain pointers, so LoadGlApi can fill a local table and copy it to the global
    // one only when both libraries have resolved completely. Some fields share a name with a
    // function of this namespace, and the prefix decides which one runs: egl.MakeCurrent is the
    // raw EGL call, while MakeCurrent(context) is the wrapper that first checks whether the
    // context is already current.
    TAVO_D3D_EGL_FUNCTIONS(TAVO_D3D_ENTRY_POINT)
};

// glName without its prefix: gl.TexImage2D is glTexImage2D.
struct GlesApi {
    // Names overlap here too: gl.LinkProgram is the GL call, whereas LinkProgram in d3d_gl.cpp
    // also compiles the shaders and looks up the uniforms. A field's type comes from the header,
    // but the symbol is looked up by name only, so a row that pairs a name with the wrong type
    // would still load and then call the function with the wrong signature.
    TAVO_D3D_GLES_FUNCTIONS(TAVO_D3D_ENTRY_POINT)
};

#undef TAVO_D3D_ENTRY_POINT

// Calls through the table do not test for null, so ProcessDisplay must have returned a display
// first. Tavo_D3DCreateDevice keeps to this by giving up on EGL_NO_DISPLAY before it creates a
// context.
extern EglApi egl;
// One table serves all devices, since it holds only function addresses and no context state. Which
// device a call acts on depends on the context current on the calling thread, so the device's
// context must be current there before anything is called through gl.
extern GlesApi gl;

// Loads both libraries and resolves every entry point; false (and the tables left empty) when a
// library cannot be loaded or lacks any of them. Called once per process, by ProcessDisplay
// with the EGL mutex held.
bool LoadGlApi();

}  // namespace tavod3d

#endif  // TAVO_PLATFORM_D3D_GL_API_H
