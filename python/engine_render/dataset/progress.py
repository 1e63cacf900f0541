"""The progress bar of a data-set run: items done, items per second and time left."""


class _Silent:
    def update(self, n):
        pass

    def close(self):
        pass


def bar(total, enabled, description="items"):
    if not enabled:
        return _Silent()
    try:
        from tqdm import tqdm
    except ImportError:
        return _Silent()
    return tqdm(total=total, unit="item", desc=description, smoothing=0.1, dynamic_ncols=True)
