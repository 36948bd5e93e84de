// Placeholder translation unit until the model's sources land.
