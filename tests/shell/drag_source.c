/* A window that offers the files named on its command line as a drag
 * (text/uri-list), for dragging onto the program with xdotool. It sits at
 * the given position, fills itself with one big button, and ends after a
 * drag finishes. It prints "ready" once its window is on screen, so that a
 * press is not sent before there is a window to take it, and "accepted" when
 * the window under the pointer first says it takes the drag: a button
 * released before that cancels the drag instead of dropping.
 *   drag_source X Y PATH... */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char** uris;

static void drag_data_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer u) {
  (void)w, (void)c, (void)info, (void)time, (void)u;
  gtk_selection_data_set_uris(data, uris);
}

static void drag_end(GtkWidget* w, GdkDragContext* c, gpointer u) {
  (void)w, (void)c, (void)u;
  gtk_main_quit();
}

static void action_changed(GdkDragContext* c, GdkDragAction action, gpointer u) {
  (void)c, (void)u;
  static gboolean told;
  if (action == 0 || told) return;
  told = TRUE;
  puts("accepted");
  fflush(stdout);
}

static void drag_begin(GtkWidget* w, GdkDragContext* c, gpointer u) {
  (void)w, (void)u;
  g_signal_connect(c, "action-changed", G_CALLBACK(action_changed), NULL);
}

static gboolean mapped(GtkWidget* w, GdkEvent* e, gpointer u) {
  (void)w, (void)e, (void)u;
  puts("ready");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  uris = g_new0(char*, argc - 2);
  for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "hz drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* button = gtk_button_new_with_label("drag me");
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(button);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(drag_data_get), NULL);
  g_signal_connect(button, "drag-begin", G_CALLBACK(drag_begin), NULL);
  g_signal_connect(button, "drag-end", G_CALLBACK(drag_end), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(mapped), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
