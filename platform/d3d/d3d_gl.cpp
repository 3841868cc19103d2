// GL objects of a device: the framebuffer, the two shader programs, source textures, and the
// draw of one source into a rectangle of the scene. Device thread only, context current.
//
// The framebuffer holds each pixel with red and blue swapped (B, G, R, A in the four channels),
// so that reading it back as RGBA bytes yields libyuv ARGB as it is; blending treats the
// channels alike, so the swap costs nothing. Scene row 0 (the top) is framebuffer row 0, the
// first row glReadPixels returns.
#include "d3d_internal.h"

namespace tavod3d {

namespace {

// A quad from gl_VertexID: corner c in {0,1}^2 maps to dst and tex rectangles.
const char *const kVertexShader = R"(#version 300 es
uniform vec4 uDst;
uniform vec4 uTex;
out vec2 vTex;
void main() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(mix(uDst.xy, uDst.zw, c), 0.0, 1.0);
    vTex = mix(uTex.xy, uTex.zw, c);
}
)";

// ARGB textures are uploaded as RGBA from B, G, R, A bytes: the texel already has the
// framebuffer's channel order.
const char *const kArgbShader = R"(#version 300 es
precision highp float;
uniform sampler2D uPlane0;
uniform float uOpacity;
in vec2 vTex;
out vec4 outColor;
void main() {
    vec4 c = texture(uPlane0, vTex);
    outColor = vec4(c.rgb, c.a * uOpacity);
}
)";

// BT.601 limited range with the coefficients of libyuv's I420ToARGB (its fixed-point values:
// 1.164 for luma, 2.0 = 128/64 for blue, 25/64 and 52/64 for green, 102/64 for red), so that
// GPU and software compositing agree. A chroma sample covers two luma samples: where a side is
// odd the last one covers only one, and uChromaScale (side / (2 * chroma side)) keeps each luma
// sample on its own chroma sample instead of stretching the chroma over the picture.
const char *const kI420Shader = R"(#version 300 es
precision highp float;
uniform sampler2D uPlane0;
uniform sampler2D uPlane1;
uniform sampler2D uPlane2;
uniform float uOpacity;
uniform vec2 uChromaScale;
in vec2 vTex;
out vec4 outColor;
void main() {
    vec2 chroma = vTex * uChromaScale;
    float y = (texture(uPlane0, vTex).r * 255.0 - 16.0) * 1.164;
    float u = texture(uPlane1, chroma).r * 255.0 - 128.0;
    float v = texture(uPlane2, chroma).r * 255.0 - 128.0;
    vec3 rgb = vec3(y + 1.59375 * v, y - 0.390625 * u - 0.8125 * v, y + 2.0 * u) / 255.0;
    outColor = vec4(clamp(rgb.bgr, 0.0, 1.0), uOpacity);
}
)";

GLuint CompileShader(GLenum kind, const char *text) {
    GLuint shader = gl.CreateShader(kind);
    gl.ShaderSource(shader, 1, &text, nullptr);
    gl.CompileShader(shader);
    GLint ok = GL_FALSE;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

bool LinkProgram(const char *fragmentText, int planes, Program *program) {
    GLuint vertex = CompileShader(GL_VERTEX_SHADER, kVertexShader);
    GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, fragmentText);
    GLuint linked = 0;
    if (vertex != 0 && fragment != 0) {
        linked = gl.CreateProgram();
        gl.AttachShader(linked, vertex);
        gl.AttachShader(linked, fragment);
        gl.LinkProgram(linked);
        GLint ok = GL_FALSE;
        gl.GetProgramiv(linked, GL_LINK_STATUS, &ok);
        if (!ok) {
            gl.DeleteProgram(linked);
            linked = 0;
        }
    }
    gl.DeleteShader(vertex);
    gl.DeleteShader(fragment);
    if (linked == 0) {
        return false;
    }
    program->program = linked;
    program->dst = gl.GetUniformLocation(linked, "uDst");
    program->tex = gl.GetUniformLocation(linked, "uTex");
    program->opacity = gl.GetUniformLocation(linked, "uOpacity");
    program->chromaScale = gl.GetUniformLocation(linked, "uChromaScale");  // -1 in the ARGB program
    gl.UseProgram(linked);
    const char *const samplers[3] = {"uPlane0", "uPlane1", "uPlane2"};
    for (int i = 0; i < planes; ++i) {
        gl.Uniform1i(gl.GetUniformLocation(linked, samplers[i]), i);
    }
    return true;
}

GLuint NewTexture(GLint filter) {
    GLuint texture = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// One plane into its texture: storage made anew when the size or format changed.
void UploadPlane(GLuint texture, bool sameStorage, GLint internal, GLenum format, int width, int height,
                 const uint8_t *data) {
    gl.BindTexture(GL_TEXTURE_2D, texture);
    if (sameStorage) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, data);
    }
}

// The part of a chroma side that its luma side covers: 1 for even sides, side / (side + 1) for odd.
float ChromaScale(int side) {
    return (float)side / (float)(2 * ((side + 1) / 2));
}

float ToNdc(int64_t pixel, int size) {
    return (float)((double)pixel * 2.0 / size - 1.0);
}

}  // namespace

bool CreatePrograms(Device *device) {
    gl.GenVertexArrays(1, &device->vertexArray);
    gl.BindVertexArray(device->vertexArray);
    return LinkProgram(kArgbShader, 1, &device->argb) && LinkProgram(kI420Shader, 3, &device->i420);
}

void DeletePrograms(Device *device) {
    gl.DeleteProgram(device->argb.program);
    gl.DeleteProgram(device->i420.program);
    gl.DeleteVertexArrays(1, &device->vertexArray);
    device->argb = Program{};
    device->i420 = Program{};
    device->vertexArray = 0;
}

bool ResizeFramebuffer(Device *device, int width, int height) {
    if (device->framebuffer == 0) {
        gl.GenFramebuffers(1, &device->framebuffer);
        gl.GenRenderbuffers(1, &device->renderbuffer);
    }
    gl.BindRenderbuffer(GL_RENDERBUFFER, device->renderbuffer);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl.BindFramebuffer(GL_FRAMEBUFFER, device->framebuffer);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, device->renderbuffer);
    if (gl.GetError() != GL_NO_ERROR || gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        device->width = 0;
        device->height = 0;
        return false;
    }
    device->width = width;
    device->height = height;
    return true;
}

void DeleteFramebuffer(Device *device) {
    gl.DeleteFramebuffers(1, &device->framebuffer);
    gl.DeleteRenderbuffers(1, &device->renderbuffer);
    device->framebuffer = 0;
    device->renderbuffer = 0;
}

void DeleteTextures(SourceTextures *gpu) {
    gl.DeleteTextures(3, gpu->planes);
    *gpu = SourceTextures{};
}

void UploadFrame(const FrameCopy &frame, SourceTextures *gpu) {
    const bool same =
        gpu->ready && gpu->width == frame.width && gpu->height == frame.height && gpu->format == frame.format;
    const int planes = frame.format == TAVO_FORMAT_I420 ? 3 : 1;
    for (int i = 0; i < planes; ++i) {
        if (gpu->planes[i] == 0) {
            gpu->planes[i] = NewTexture(gpu->filter);
        }
    }
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (frame.format == TAVO_FORMAT_I420) {
        const int cw = (frame.width + 1) / 2;
        const int ch = (frame.height + 1) / 2;
        const uint8_t *y = frame.bytes.data();
        const uint8_t *u = y + (size_t)frame.width * frame.height;
        const uint8_t *v = u + (size_t)cw * ch;
        UploadPlane(gpu->planes[0], same, GL_R8, GL_RED, frame.width, frame.height, y);
        UploadPlane(gpu->planes[1], same, GL_R8, GL_RED, cw, ch, u);
        UploadPlane(gpu->planes[2], same, GL_R8, GL_RED, cw, ch, v);
    } else {
        UploadPlane(gpu->planes[0], same, GL_RGBA8, GL_RGBA, frame.width, frame.height, frame.bytes.data());
    }
    gpu->width = frame.width;
    gpu->height = frame.height;
    gpu->format = frame.format;
    gpu->mirror = frame.mirror;
    gpu->ready = true;
}

// Unscaled draws sample texels exactly: nearest filtering gives the same picture as bilinear
// (and chroma as libyuv's I420ToARGB replicates it) at a fraction of the cost on a CPU renderer.
void SetFilter(SourceTextures *gpu, int planes, GLint filter) {
    if (gpu->filter == filter) {
        return;
    }
    for (int i = 0; i < planes; ++i) {
        gl.BindTexture(GL_TEXTURE_2D, gpu->planes[i]);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
    gpu->filter = filter;
}

// An opaque picture (I420 at full opacity) replaces what lies below: blending it would give
// the same pixels, at a cost.
void SetBlending(Device *device, bool blend) {
    if (device->blending != blend) {
        blend ? gl.Enable(GL_BLEND) : gl.Disable(GL_BLEND);
        device->blending = blend;
    }
}

void DrawSource(Device *device, SourceTextures *gpu, float opacity, const TavoD3DRect &rect) {
    const bool i420 = gpu->format == TAVO_FORMAT_I420;
    const Program &program = i420 ? device->i420 : device->argb;
    const int planes = i420 ? 3 : 1;
    const bool unscaled =
        (int64_t)rect.right - rect.left == gpu->width && (int64_t)rect.bottom - rect.top == gpu->height;
    SetFilter(gpu, planes, unscaled ? GL_NEAREST : GL_LINEAR);
    SetBlending(device, !(i420 && opacity >= 1.0f));
    gl.UseProgram(program.program);
    for (int i = 0; i < planes; ++i) {
        gl.ActiveTexture(GL_TEXTURE0 + i);
        gl.BindTexture(GL_TEXTURE_2D, gpu->planes[i]);
    }
    gl.Uniform4f(program.dst, ToNdc(rect.left, device->width), ToNdc(rect.top, device->height),
                 ToNdc(rect.right, device->width), ToNdc(rect.bottom, device->height));
    const float u0 = gpu->mirror ? 1.0f : 0.0f;
    gl.Uniform4f(program.tex, u0, 0.0f, 1.0f - u0, 1.0f);
    gl.Uniform1f(program.opacity, opacity);
    if (i420) {
        gl.Uniform2f(program.chromaScale, ChromaScale(gpu->width), ChromaScale(gpu->height));
    }
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace tavod3d
