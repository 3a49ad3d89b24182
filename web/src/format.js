// Texts of figures the page shows, kept the same width as they change.

// Virtual seconds per wall second with three significant digits at any size, so the readout
// keeps its form (9.99×, 10.0×, 100×) instead of flicking between "10×" and "10.00×".
export function rateText(rate) {
  if (!(rate > 0)) return '–';
  if (rate >= 100) return `${Math.round(rate)}×`;
  // toPrecision rounds 9.996 up to "10.0": the same form as 10.01.
  return `${rate.toPrecision(3)}×`;
}
