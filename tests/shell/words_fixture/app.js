self.word = "__KELDRIN_SESSION__";
