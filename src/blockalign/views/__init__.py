"""The views of one comparison's report model: the in-place view, the summary
listing, JSON and the page.  Each renders the model and none calls into
another."""
