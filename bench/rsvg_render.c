/* The job of rsvg-convert for many files in one process, so that librsvg is timed as
 * bench/svg_render times Quillane: read each SVG file, render it 300 px wide (its height in
 * proportion), encode the PNG and write it. Built and run by bench/compare-rsvg.sh.
 *
 *   rsvg_render out-dir file.svg...
 *
 * Prints the time per file, split into read, render and encode + write, and the bytes written. */
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: rsvg_render out-dir file.svg...\n");
        return 2;
    }
    double read = 0, render = 0, write = 0;
    long long bytes = 0;
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        double t = now();
        GError* error = NULL;
        RsvgHandle* handle = rsvg_handle_new_from_file(argv[i], &error);
        double w = 0, h = 0;
        if (handle && !rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
            RsvgRectangle box;
            gboolean hasWidth, hasHeight, hasViewBox;
            RsvgLength lw, lh;
            rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &lw, &hasHeight, &lh, &hasViewBox, &box);
            w = hasViewBox ? box.width : 100;
            h = hasViewBox ? box.height : 100;
        }
        read += now() - t;
        if (!handle || !(w > 0) || !(h > 0)) {
            ++failed;
            if (error)
                g_error_free(error);
            if (handle)
                g_object_unref(handle);
            continue;
        }
        t = now();
        const int width = 300, height = (int)(300 * h / w + 0.5);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height > 0 ? height : 1);
        cairo_t* cr = cairo_create(surface);
        RsvgRectangle viewport = {0, 0, width, height};
        if (!rsvg_handle_render_document(handle, cr, &viewport, NULL))
            ++failed;
        cairo_destroy(cr);
        render += now() - t;
        t = now();
        const char* slash = strrchr(argv[i], '/');
        char folder[256] = "", target[4096];
        if (slash) {
            const char* start = slash - 1;
            while (start > argv[i] && start[-1] != '/')
                --start;
            snprintf(folder, sizeof folder, "%.*s_", (int)(slash - start), start);
        }
        const char* name = slash ? slash + 1 : argv[i];
        snprintf(target, sizeof target, "%s/%s%.*s.png", argv[1], folder, (int)(strlen(name) - 4), name);
        if (cairo_surface_write_to_png(surface, target) != CAIRO_STATUS_SUCCESS)
            ++failed;
        write += now() - t;
        struct stat st;
        if (stat(target, &st) == 0)
            bytes += st.st_size;
        cairo_surface_destroy(surface);
        g_object_unref(handle);
    }
    const int n = argc - 2 > 0 ? argc - 2 : 1;
    printf("files %d failed %d\n", argc - 2, failed);
    printf("per_file_ms %.3f read %.3f render %.3f encode_write %.3f\n", (read + render + write) / n, read / n,
           render / n, write / n);
    printf("bytes %lld\n", bytes);
    return 0;
}
