// One frame of a desktop capture granted to a page, read in that page: its size, the colours at the given points
// (a negative coordinate counts from the right or bottom edge, so a point can be placed before the size is known),
// and the frame as a PNG data URL when asked for.
export function captureFrame(page, points, { png = false } = {}) {
  return page.evaluate(async ({ points, png }) => {
    const stream = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: false });
    try {
      const video = document.createElement('video');
      video.muted = true;
      video.srcObject = stream;
      await video.play();
      await new Promise((resolve) => video.requestVideoFrameCallback(resolve));
      const [w, h] = [video.videoWidth, video.videoHeight];
      const canvas = Object.assign(document.createElement('canvas'), { width: w, height: h });
      const g = canvas.getContext('2d');
      g.drawImage(video, 0, 0);
      const at = (v, size) => Math.round(v < 0 ? size + v : v);
      const colours = points.map(([x, y]) =>
        `#${[...g.getImageData(at(x, w), at(y, h), 1, 1).data.slice(0, 3)].map((v) => v.toString(16).padStart(2, '0')).join('')}`);
      return { size: `${w}x${h}`, colours, png: png ? canvas.toDataURL('image/png') : null };
    } finally {
      stream.getTracks().forEach((t) => t.stop());
    }
  }, { points, png });
}
