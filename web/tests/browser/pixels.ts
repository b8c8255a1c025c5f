import type { BrowserContext } from 'playwright-core';

export interface Point {
  x: number;
  y: number;
}

/** Reads the alpha of the given pixels of a PNG by drawing it in a blank page of the same browser. */
export async function alphaAt(context: BrowserContext, png: Buffer, points: Point[]): Promise<number[]> {
  const page = await context.newPage();
  try {
    return await page.evaluate(
      async ({ dataUrl, points }) => {
        const image = new Image();
        image.src = dataUrl;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const context2d = canvas.getContext('2d')!;
        context2d.drawImage(image, 0, 0);
        return points.map(({ x, y }) => context2d.getImageData(x, y, 1, 1).data[3]);
      },
      { dataUrl: `data:image/png;base64,${png.toString('base64')}`, points },
    );
  } finally {
    await page.close();
  }
}
